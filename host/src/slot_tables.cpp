// Every slot of the hosts' callback tables and suites, by offset and name, so
// that the substitute host can offer each table complete and name a slot the
// effect had no business calling. Offsets are those of 64-bit Windows, which
// the shared header keeps on every platform.

#include "slot_traps.h"

namespace orvanel::host {
namespace {

// Each entry pairs a byte offset with the name a trap prints, and arm_traps copies one function
// pointer to that offset. The 22 slots run without a gap from 0 to 168, so the table must have at
// least 168 + 8 = 176 bytes or arm_traps throws. Arrays get an entry per element: reserved[i] is
// at 96 + 8 * i, which puts reserved[9] at 168. A call through a reserved slot therefore stops
// with its index in the message.
const Slot kInteractSlots[] = {{0, "checkout_param"},
                               {8, "checkin_param"},
                               {16, "add_param"},
                               {24, "abort"},
                               {32, "progress"},
                               {40, "register_ui"},
                               {48, "checkout_layer_audio"},
                               {56, "checkin_layer_audio"},
                               {64, "get_audio_data"},
                               {72, "reserved_str[0]"},
                               {80, "reserved_str[1]"},
                               {88, "reserved_str[2]"},
                               {96, "reserved[0]"},
                               {104, "reserved[1]"},
                               {112, "reserved[2]"},
                               {120, "reserved[3]"},
                               {128, "reserved[4]"},
                               {136, "reserved[5]"},
                               {144, "reserved[6]"},
                               {152, "reserved[7]"},
                               {160, "reserved[8]"},
                               {168, "reserved[9]"}};
// Dotted names are members of nested tables, with offsets counted from the start of the outer one:
// ansi begins at 208 and colorCB at 368. Offset 360 has no entry, so arm_traps leaves those eight
// bytes as it finds them. From there on an entry's index is no longer its offset divided by 8:
// colorCB.RGBtoHLS has index 45 and offset 368. That is why offsets are written out and not
// computed. The last slot ends at 544.
const Slot kUtilSlots[] = {{0, "begin_sampling"},
                           {8, "subpixel_sample"},
                           {16, "area_sample"},
                           {24, "get_batch_func_is_deprecated"},
                           {32, "end_sampling"},
                           {40, "composite_rect"},
                           {48, "blend"},
                           {56, "convolve"},
                           {64, "copy"},
                           {72, "fill"},
                           {80, "gaussian_kernel"},
                           {88, "iterate"},
                           {96, "premultiply"},
                           {104, "premultiply_color"},
                           {112, "new_world"},
                           {120, "dispose_world"},
                           {128, "iterate_origin"},
                           {136, "iterate_lut"},
                           {144, "transfer_rect"},
                           {152, "transform_world"},
                           {160, "host_new_handle"},
                           {168, "host_lock_handle"},
                           {176, "host_unlock_handle"},
                           {184, "host_dispose_handle"},
                           {192, "get_callback_addr"},
                           {200, "app"},
                           {208, "ansi.atan"},
                           {216, "ansi.atan2"},
                           {224, "ansi.ceil"},
                           {232, "ansi.cos"},
                           {240, "ansi.exp"},
                           {248, "ansi.fabs"},
                           {256, "ansi.floor"},
                           {264, "ansi.fmod"},
                           {272, "ansi.hypot"},
                           {280, "ansi.log"},
                           {288, "ansi.log10"},
                           {296, "ansi.pow"},
                           {304, "ansi.sin"},
                           {312, "ansi.sqrt"},
                           {320, "ansi.tan"},
                           {328, "ansi.sprintf"},
                           {336, "ansi.strcpy"},
                           {344, "ansi.asin"},
                           {352, "ansi.acos"},
                           {368, "colorCB.RGBtoHLS"},
                           {376, "colorCB.HLStoRGB"},
                           {384, "colorCB.RGBtoYIQ"},
                           {392, "colorCB.YIQtoRGB"},
                           {400, "colorCB.Luminance"},
                           {408, "colorCB.Hue"},
                           {416, "colorCB.Lightness"},
                           {424, "colorCB.Saturation"},
                           {432, "get_platform_data"},
                           {440, "host_get_handle_size"},
                           {448, "iterate_origin_non_clip_src"},
                           {456, "iterate_generic"},
                           {464, "host_resize_handle"},
                           {472, "subpixel_sample16"},
                           {480, "area_sample16"},
                           {488, "fill16"},
                           {496, "premultiply_color16"},
                           {504, "iterate16"},
                           {512, "iterate_origin16"},
                           {520, "iterate_origin_non_clip_src16"},
                           {528, "get_pixel_data8"},
                           {536, "get_pixel_data16"}};
// An effect obtains its suites through AcquireSuite, so this table needs working functions in some
// slots. They must be put in after arm_traps has run, because arming writes a trap over every slot
// listed, whatever it held before.
const Slot kBasicSuiteSlots[] = {
    {0, "AcquireSuite"}, {8, "ReleaseSuite"},     {16, "IsEqual"},  {24, "AllocateBlock"},
    {32, "FreeBlock"},   {40, "ReallocateBlock"}, {48, "Undefined"}};
// Two slots, so 16 bytes are enough. A call to the first one prints
// "PF_PreRenderCallbacks.checkout_layer" after the common trap message.
const Slot kPreRenderSlots[] = {{0, "checkout_layer"}, {8, "GuidMixInPtr"}};
// Offsets start again at 0 because they count from the table given to arm_traps. Used on a 16-byte
// table, this list would throw at checkout_output, as 16 + 8 is past the end, but only after the
// first two slots had been overwritten.
const Slot kSmartRenderSlots[] = {
    {0, "checkout_layer_pixels"}, {8, "checkin_layer_pixels"}, {16, "checkout_output"}};
// The same six names appear in kUtilSlots, but not at one fixed distance: the first four are at
// 160 to 184 there, the size call at 440 and the resize call at 464. Each table has its own traps,
// so the message shows which of the two routes the effect took.
const Slot kHandleSuiteSlots[] = {{0, "host_new_handle"},       {8, "host_lock_handle"},
                                  {16, "host_unlock_handle"},   {24, "host_dispose_handle"},
                                  {32, "host_get_handle_size"}, {40, "host_resize_handle"}};
// PF_DisposeWorld is at 8 and PF_GetPixelFormat at 16 here, while the similarly named slots of the
// pixel format suite are at 24 and 32. Entries cannot be carried over from one list to the other.
const Slot kWorldSuiteSlots[] = {
    {0, "PF_NewWorld"}, {8, "PF_DisposeWorld"}, {16, "PF_GetPixelFormat"}};
// Eight slots, so the table needs 64 bytes. The names are printed just as they stand here, without
// the PF_ prefix that the world suite's names carry.
const Slot kPixelFormatSuiteSlots[] = {
    {0, "AddSupportedPixelFormat"}, {8, "ClearSupportedPixelFormats"},
    {16, "NewWorldOfPixelFormat"},  {24, "DisposeWorld"},
    {32, "GetPixelFormat"},         {40, "GetBlackForPixelFormat"},
    {48, "GetWhiteForPixelFormat"}, {56, "ConvertColorToPixelFormattedData"}};
// The order is that of the ansi members in kUtilSlots, shifted by 208: sin is at 96 here and at
// 208 + 96 = 304 there. asin and acos come after strcpy in both, so a change to one list should be
// checked against the other.
const Slot kAnsiSuiteSlots[] = {{0, "atan"},     {8, "atan2"},  {16, "ceil"},  {24, "cos"},
                                {32, "exp"},     {40, "fabs"},  {48, "floor"}, {56, "fmod"},
                                {64, "hypot"},   {72, "log"},   {80, "log10"}, {88, "pow"},
                                {96, "sin"},     {104, "sqrt"}, {112, "tan"},  {120, "sprintf"},
                                {128, "strcpy"}, {136, "asin"}, {144, "acos"}};
// The longest of the suites, with 31 slots and 248 bytes. Since every entry states its own offset,
// one left out would leave its slot without a trap but would not shift the names of those after
// it. A wrong offset, by contrast, puts a trap in the wrong slot under a misleading name.
const Slot kUtilitySuiteSlots[] = {{0, "AEGP_ReportInfo"},
                                   {8, "AEGP_GetDriverPluginInitFuncVersion"},
                                   {16, "AEGP_GetDriverImplementationVersion"},
                                   {24, "AEGP_StartQuietErrors"},
                                   {32, "AEGP_EndQuietErrors"},
                                   {40, "AEGP_GetLastErrorMessage"},
                                   {48, "AEGP_StartUndoGroup"},
                                   {56, "AEGP_EndUndoGroup"},
                                   {64, "AEGP_RegisterWithAEGP"},
                                   {72, "AEGP_GetMainHWND"},
                                   {80, "AEGP_ShowHideAllFloaters"},
                                   {88, "AEGP_PaintPalGetForeColor"},
                                   {96, "AEGP_PaintPalGetBackColor"},
                                   {104, "AEGP_PaintPalSetForeColor"},
                                   {112, "AEGP_PaintPalSetBackColor"},
                                   {120, "AEGP_CharPalGetFillColor"},
                                   {128, "AEGP_CharPalGetStrokeColor"},
                                   {136, "AEGP_CharPalSetFillColor"},
                                   {144, "AEGP_CharPalSetStrokeColor"},
                                   {152, "AEGP_CharPalIsFillColorUIFrontmost"},
                                   {160, "AEGP_ConvertFpLongToHSFRatio"},
                                   {168, "AEGP_ConvertHSFRatioToFpLong"},
                                   {176, "AEGP_CauseIdleRoutinesToBeCalled"},
                                   {184, "AEGP_GetSuppressInteractiveUI"},
                                   {192, "AEGP_WriteToOSConsole"},
                                   {200, "AEGP_WriteToDebugLog"},
                                   {208, "AEGP_IsScriptingAvailable"},
                                   {216, "AEGP_ExecuteScript"},
                                   {224, "AEGP_HostIsActivated"},
                                   {232, "AEGP_GetPluginPlatformRef"},
                                   {240, "AEGP_UpdateFontList"}};
// Still an array, because table() takes its count from an array, here 1. A list needs at least one
// entry, as arm_traps reads the first to recognise a table it has armed before.
const Slot kSequenceDataSuiteSlots[] = {{0, "PF_GetConstSequenceData"}};
// Nine slots from 0 to 64, so 72 bytes.
const Slot kParamUtilsSuiteSlots[] = {
    {0, "PF_UpdateParamUI"},        {8, "PF_GetCurrentState"},   {16, "PF_AreStatesIdentical"},
    {24, "PF_IsIdenticalCheckout"}, {32, "PF_FindKeyframeTime"}, {40, "PF_GetKeyframeCount"},
    {48, "PF_CheckoutKeyframe"},    {56, "PF_CheckinKeyframe"},  {64, "PF_KeyIndexToTime"}};
// The AEGP_ in these names is plain text to the traps. Nothing in arm_traps interprets a name; it
// stores the pointer for the message.
const Slot kPFInterfaceSuiteSlots[] = {{0, "AEGP_GetEffectLayer"},
                                       {8, "AEGP_GetNewEffectForEffect"},
                                       {16, "AEGP_ConvertEffectToCompTime"},
                                       {24, "AEGP_GetEffectCamera"},
                                       {32, "AEGP_GetEffectCameraMatrix"}};
// Its 22 slots span 176 bytes, just like the interact callbacks and the effect suite. The bounds
// check in arm_traps could not tell if one of these lists were used for another, so the pairing of
// list and table has to be right where arm_traps is called.
const Slot kStreamSuiteSlots[] = {{0, "AEGP_IsStreamLegal"},
                                  {8, "AEGP_CanVaryOverTime"},
                                  {16, "AEGP_GetValidInterpolations"},
                                  {24, "AEGP_GetNewLayerStream"},
                                  {32, "AEGP_GetEffectNumParamStreams"},
                                  {40, "AEGP_GetNewEffectStreamByIndex"},
                                  {48, "AEGP_GetNewMaskStream"},
                                  {56, "AEGP_DisposeStream"},
                                  {64, "AEGP_GetStreamName"},
                                  {72, "AEGP_GetStreamUnitsText"},
                                  {80, "AEGP_GetStreamProperties"},
                                  {88, "AEGP_IsStreamTimevarying"},
                                  {96, "AEGP_GetStreamType"},
                                  {104, "AEGP_GetNewStreamValue"},
                                  {112, "AEGP_DisposeStreamValue"},
                                  {120, "AEGP_SetStreamValue"},
                                  {128, "AEGP_GetLayerStreamValue"},
                                  {136, "AEGP_GetExpressionState"},
                                  {144, "AEGP_SetExpressionState"},
                                  {152, "AEGP_GetExpression"},
                                  {160, "AEGP_SetExpression"},
                                  {168, "AEGP_DuplicateStreamRef"}};
// A suite apart from the stream suite, in spite of close names: AEGP_DuplicateStream is at 88
// here, AEGP_DuplicateStreamRef at 168 there. The 26 slots need 208 bytes.
const Slot kDynamicStreamSuiteSlots[] = {{0, "AEGP_GetNewStreamRefForLayer"},
                                         {8, "AEGP_GetNewStreamRefForMask"},
                                         {16, "AEGP_GetStreamDepth"},
                                         {24, "AEGP_GetStreamGroupingType"},
                                         {32, "AEGP_GetNumStreamsInGroup"},
                                         {40, "AEGP_GetDynamicStreamFlags"},
                                         {48, "AEGP_SetDynamicStreamFlag"},
                                         {56, "AEGP_GetNewStreamRefByIndex"},
                                         {64, "AEGP_GetNewStreamRefByMatchname"},
                                         {72, "AEGP_DeleteStream"},
                                         {80, "AEGP_ReorderStream"},
                                         {88, "AEGP_DuplicateStream"},
                                         {96, "AEGP_SetStreamName"},
                                         {104, "AEGP_CanAddStream"},
                                         {112, "AEGP_AddStream"},
                                         {120, "AEGP_GetMatchName"},
                                         {128, "AEGP_GetNewParentStreamRef"},
                                         {136, "AEGP_GetStreamIsModified"},
                                         {144, "AEGP_GetStreamIndexInParent"},
                                         {152, "AEGP_IsSeparationLeader"},
                                         {160, "AEGP_AreDimensionsSeparated"},
                                         {168, "AEGP_SetDimensionsSeparated"},
                                         {176, "AEGP_GetSeparationFollower"},
                                         {184, "AEGP_IsSeparationFollower"},
                                         {192, "AEGP_GetSeparationLeader"},
                                         {200, "AEGP_GetSeparationDimension"}};
// A slot added at the end must be at 176, and the table armed must then grow to 184 bytes.
const Slot kEffectSuiteSlots[] = {{0, "AEGP_GetLayerNumEffects"},
                                  {8, "AEGP_GetLayerEffectByIndex"},
                                  {16, "AEGP_GetInstalledKeyFromLayerEffect"},
                                  {24, "AEGP_GetEffectParamUnionByIndex"},
                                  {32, "AEGP_GetEffectFlags"},
                                  {40, "AEGP_SetEffectFlags"},
                                  {48, "AEGP_ReorderEffect"},
                                  {56, "AEGP_EffectCallGeneric"},
                                  {64, "AEGP_DisposeEffect"},
                                  {72, "AEGP_ApplyEffect"},
                                  {80, "AEGP_DeleteLayerEffect"},
                                  {88, "AEGP_GetNumInstalledEffects"},
                                  {96, "AEGP_GetNextInstalledEffect"},
                                  {104, "AEGP_GetEffectName"},
                                  {112, "AEGP_GetEffectMatchName"},
                                  {120, "AEGP_GetEffectCategory"},
                                  {128, "AEGP_DuplicateEffect"},
                                  {136, "AEGP_NumEffectMask"},
                                  {144, "AEGP_GetEffectMaskID"},
                                  {152, "AEGP_AddEffectMask"},
                                  {160, "AEGP_RemoveEffectMask"},
                                  {168, "AEGP_SetEffectMask"}};

// Taking the array by reference lets the compiler deduce N, so the count cannot drift from the
// list. A plain pointer would not compile here.
template <std::size_t N>
constexpr SlotTable table(const char* name, const Slot (&slots)[N]) {
  // Holds pointers to the list and the name, not copies, and the armed traps keep the name
  // pointers for as long as the process runs. Both must therefore have static storage, as the
  // arrays above and string literals do.
  return {name, slots, N};
}

}  // namespace

// A const at namespace scope is private to its source file unless an extern declaration comes
// first, so other files can link to these tables only if the header declares them. Armed once
// each, the sixteen tables take 253 of the 320 traps, which leaves 67 for new ones.
const SlotTable kInteractCallbacks = table("PF_InteractCallbacks", kInteractSlots);
const SlotTable kUtilCallbacks = table("PF_UtilCallbacks", kUtilSlots);
// arm_traps recognises a table by the addresses of its name and first slot name, not by their
// text. Arming fresh copies from this one object therefore takes no further traps.
const SlotTable kBasicSuite = table("SPBasicSuite", kBasicSuiteSlots);
const SlotTable kPreRenderCallbacks = table("PF_PreRenderCallbacks", kPreRenderSlots);
const SlotTable kSmartRenderCallbacks = table("PF_SmartRenderCallbacks", kSmartRenderSlots);
const SlotTable kHandleSuite = table("PF Handle Suite", kHandleSuiteSlots);
const SlotTable kWorldSuite = table("PF World Suite", kWorldSuiteSlots);
const SlotTable kPixelFormatSuite = table("PF Pixel Format Suite", kPixelFormatSuiteSlots);
// The table name tells equal functions apart: sin reads "PF ANSI Suite.sin" when called here and
// "PF_UtilCallbacks.ansi.sin" through the utility callbacks.
const SlotTable kAnsiSuite = table("PF ANSI Suite", kAnsiSuiteSlots);
const SlotTable kUtilitySuite = table("AEGP Utility Suite", kUtilitySuiteSlots);
const SlotTable kSequenceDataSuite =
    table("PF Effect Sequence Data Suite", kSequenceDataSuiteSlots);
const SlotTable kParamUtilsSuite = table("PF Param Utils Suite", kParamUtilsSuiteSlots);
const SlotTable kPFInterfaceSuite = table("AEGP PF Interface Suite", kPFInterfaceSuiteSlots);
// This table and the two after it take 22 + 26 + 22 = 70 traps when first armed, more than the 67
// that the utility callbacks take.
const SlotTable kStreamSuite = table("AEGP Stream Suite", kStreamSuiteSlots);
const SlotTable kDynamicStreamSuite = table("AEGP Dynamic Stream Suite", kDynamicStreamSuiteSlots);
const SlotTable kEffectSuite = table("AEGP Effect Suite", kEffectSuiteSlots);

}  // namespace orvanel::host
