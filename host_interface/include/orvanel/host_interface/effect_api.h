#pragma once

// The effect protocol between a compositing host and this plug-in: commands,
// records, callback tables and suites, by the names the host side uses.
//
// The hosts lay these records out themselves and read them at fixed offsets,
// so every record here has the hosts' exact binary layout on 64-bit Windows:
// each field the project uses sits at the host's offset under the host's
// name, and what the project does not use is kept as a placeholder
// (`reserved_N`) of the same size and alignment, so that everything after it
// stays in place. Callback tables and suites are complete up to the hosts'
// last slot: a slot is reached by its position, never by its name.
//
// Only fixed-width scalars are used (a C `long` is 4 bytes on Windows and 8
// on Linux), so the same declarations give the same layout on Linux, where
// the substitute host and the tests use them. The layout is natural: no
// member needs more than 8-byte alignment. Do not include this header under
// a narrower `#pragma pack`.
//
// Records are plain data so that both sides can live in different binaries
// (the plug-in module and the host program). A host may hand over a record
// longer than declared here (fields are appended across host versions), so
// host records are read through the pointers the host gives, never copied.

#include <cstdint>

extern "C" {

// ---------------------------------------------------------------- scalars
typedef std::int32_t A_long;
typedef std::uint32_t A_u_long;
typedef std::int16_t A_short;
typedef std::uint16_t A_u_short;
typedef char A_char;
typedef std::uint8_t A_u_char;
typedef std::uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
typedef std::uint64_t A_u_longlong;

// The hosts' own boolean in records is a plain char.
typedef char PF_Boolean;
typedef A_FpLong PF_FpLong;
typedef A_FpShort PF_FpShort;

typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long A_Err;
typedef std::int32_t SPErr;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_ParamValue;
typedef A_long PF_ChangeFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef A_long PF_InFlags;
typedef A_long PF_PixelFormat;
typedef A_long PF_Field;
typedef A_long PF_Quality;
typedef A_long PF_ChannelMask;
typedef A_long PF_WorldFlags;
typedef A_long PF_Fixed;
typedef A_u_long PF_FSliderFlags;
typedef A_short PF_ValueDisplayFlags;
typedef A_short PF_RenderOutputFlags;
// Premiere's pixel-format codes travel as 4-byte values in both compilers.
typedef A_u_long PrPixelFormat;
typedef A_long AEGP_PluginID;
typedef A_u_long AEGP_DynStreamFlags;

// Host memory. Dereferencing a handle gives the memory's address, locked or not.
typedef void** PF_Handle;
typedef const void** PF_ConstHandle;

// The host's reference to one effect instance; opaque to the plug-in.
typedef struct PF_ProgressInfo* PF_ProgPtr;
typedef struct AEGP_EffectRefOpaque* AEGP_EffectRefH;
typedef struct AEGP_StreamRefOpaque* AEGP_StreamRefH;
typedef void* AEGP_GlobalRefcon;

// ---------------------------------------------------------------- commands
enum {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_0 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
  PF_Cmd_COMPLETELY_GENERAL = 17,
  PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
  PF_Cmd_AUDIO_RENDER = 19,
  PF_Cmd_AUDIO_SETUP = 20,
  PF_Cmd_AUDIO_SETDOWN = 21,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_RESERVED1 = 25,
  PF_Cmd_RESERVED2 = 26,
  PF_Cmd_RESERVED3 = 27,
  PF_Cmd_GET_FLATTENED_SEQUENCE_DATA = 28,
  PF_Cmd_TRANSLATE_PARAMS_TO_PREFS = 29,
  PF_Cmd_RESERVED4 = 30,
  PF_Cmd_SMART_RENDER_GPU = 31,
  PF_Cmd_GPU_DEVICE_SETUP = 32,
  PF_Cmd_GPU_DEVICE_SETDOWN = 33,
  PF_Cmd_NUM_CMDS = 34
};

// ---------------------------------------------------------------- errors
// Typed constants rather than enumerators, so that they are PF_Err values
// wherever they are returned or thrown.
inline constexpr PF_Err PF_Err_NONE = 0;
inline constexpr PF_Err PF_Err_OUT_OF_MEMORY = 4;
inline constexpr PF_Err PF_Err_INTERNAL_STRUCT_DAMAGED = 512;
inline constexpr PF_Err PF_Err_INVALID_INDEX = 513;
inline constexpr PF_Err PF_Err_UNRECOGNIZED_PARAM_TYPE = 514;
inline constexpr PF_Err PF_Err_INVALID_CALLBACK = 515;
inline constexpr PF_Err PF_Err_BAD_CALLBACK_PARAM = 516;
inline constexpr PF_Err PF_Interrupt_CANCEL = 517;
inline constexpr PF_Err PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518;

inline constexpr A_Err A_Err_NONE = 0;
inline constexpr A_Err A_Err_GENERIC = 1;
inline constexpr A_Err A_Err_MISSING_SUITE = 13;

inline constexpr SPErr kSPNoError = 0;

// ---------------------------------------------------------------- application ids
// Four characters, the first one in the highest byte.
enum : A_long {
  PF_APPL_ID_AFTER_EFFECTS = 0x46585443,  // 'FXTC'
  PF_APPL_ID_PREMIERE = 0x50724D72        // 'PrMr'
};

// ---------------------------------------------------------------- flags
enum : A_long {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_NON_PARAM_VARY = 0x4,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x100,
  PF_OutFlag_PIX_INDEPENDENT = 0x400,
  PF_OutFlag_CUSTOM_UI = 0x8000,
  PF_OutFlag_REFRESH_UI = 0x20000,
  PF_OutFlag_DEEP_COLOR_AWARE = 0x2000000,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x4000000
};

enum : A_long {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS = 0x1,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 0x8,
  PF_OutFlag2_REVEALS_ZERO_ALPHA = 0x80,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x400,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 0x1000,
  PF_OutFlag2_SUPPORTS_GET_FLATTENED_SEQUENCE_DATA = 0x800000,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x8000000
};

enum : A_long {
  PF_ParamFlag_CANNOT_TIME_VARY = 2,
  PF_ParamFlag_SUPERVISE = 64,
  PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN = 512
};

// After Effects changes only PF_PUI_ECW_SEPARATOR and PF_PUI_DISABLED through
// PF_UpdateParamUI; PF_PUI_INVISIBLE there is Premiere's.
enum : A_long {
  PF_PUI_NONE = 0,
  PF_PUI_ECW_SEPARATOR = 16,
  PF_PUI_DISABLED = 32,
  PF_PUI_INVISIBLE = 512
};

enum : A_long { PF_ChangeFlag_NONE = 0, PF_ChangeFlag_CHANGED_VALUE = 1 };

enum : A_long {
  PF_Param_RESERVED = -1,
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_CUSTOM = 8,
  PF_Param_NO_DATA = 9,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
  PF_Param_BUTTON = 15,
  PF_Param_POINT_3D = 18
};

enum : A_long { PF_LayerDefault_NONE = 0, PF_LayerDefault_MYSELF = -1 };

enum : A_long {
  PF_ValueDisplayFlag_NONE = 0,
  PF_ValueDisplayFlag_PERCENT = 1,
  PF_ValueDisplayFlag_PIXEL = 2
};

// Single bits of a parameter stream's state.
enum : A_long {
  AEGP_DynStreamFlag_ACTIVE_EYEBALL = 1 << 0,
  AEGP_DynStreamFlag_HIDDEN = 1 << 1,
  AEGP_DynStreamFlag_DISABLED = 1 << 4
};

// Channel masks of a render request.
enum : A_long {
  PF_ChannelMask_ALPHA = 1,
  PF_ChannelMask_RED = 2,
  PF_ChannelMask_GREEN = 4,
  PF_ChannelMask_BLUE = 8,
  PF_ChannelMask_ARGB = 15
};

// Set in `in_data->in_flags` when an effect instance is set up again as part
// of a read-only copy of the project that only renders (multi-frame
// rendering): it will receive no user interface commands.
enum : A_long { PF_InFlag_NONE = 0, PF_InFlag_PROJECT_IS_RENDER_ONLY = 1 << 0 };

// What a host passes in `in_data->field` and `quality`, and sets on worlds.
enum : A_long { PF_Field_FRAME = 0, PF_Field_UPPER = 1, PF_Field_LOWER = 2 };
enum : A_long { PF_Quality_LO = 0, PF_Quality_HI = 1 };
enum : A_long { PF_WorldFlag_DEEP = 1, PF_WorldFlag_WRITEABLE = 2 };

// ---------------------------------------------------------------- small records
typedef struct {
  A_long num;
  A_u_long den;
} PF_RationalScale;

typedef struct {
  A_long left, top, right, bottom;
} PF_Rect;
typedef PF_Rect PF_LRect;

typedef struct {
  A_short major;
  A_short minor;
} PF_SpecVersion;

// ---------------------------------------------------------------- pixels
// Every world stores alpha, red, green, blue in this order.
typedef struct {
  A_u_char alpha, red, green, blue;
} PF_Pixel;
typedef PF_Pixel PF_Pixel8;

typedef struct {
  A_u_short alpha, red, green, blue;
} PF_Pixel16;

typedef struct {
  PF_FpShort alpha, red, green, blue;
} PF_PixelFloat;
typedef PF_PixelFloat PF_Pixel32;

// The largest 16-bit channel value of a host world.
enum : A_long { PF_MAX_CHAN16 = 32768, PF_MAX_CHAN8 = 255 };

// Pixel-format codes, four characters with the first one in the lowest byte.
// The PF_ names are what the World Suite reports in After Effects; Premiere's
// pixel-format suite takes and reports its own PrPixelFormat_ codes.
enum : A_long {
  PF_PixelFormat_ARGB32 = 0x62677261,   // 'argb': 8-bit ARGB
  PF_PixelFormat_ARGB64 = 0x36316561,   // 'ae16': 16-bit ARGB, channels 0..32768
  PF_PixelFormat_ARGB128 = 0x32336561,  // 'ae32': float ARGB
  PF_PixelFormat_INVALID = 0x66646162   // 'badf': no known format
};
enum : A_long {
  PrPixelFormat_ARGB_4444_8u = 0x62677261,   // 'argb'
  PrPixelFormat_ARGB_4444_16u = 0x62677241,  // 'Argb'
  PrPixelFormat_ARGB_4444_32f = 0x62675241,  // 'ARgb'
  // Premiere's own order, blue first and alpha last; straight alpha.
  PrPixelFormat_BGRA_4444_8u = 0x61726762,  // 'bgra'
  PrPixelFormat_BGRA_4444_32f = 0x61724742  // 'BGra'
};

// ---------------------------------------------------------------- worlds
// A pixel buffer: `height` rows of `width` pixels, rows `rowbytes` apart (a
// negative pitch walks upwards in memory).
typedef struct {
  void* reserved_1[2];
  PF_WorldFlags world_flags;
  void* data;
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_LRect extent_hint;
  void* platform_ref;
  A_long reserved_2;
  void* reserved_3;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_4;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_5;
  A_long dephault;  // a layer parameter's default: PF_LayerDefault_NONE or _MYSELF
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

// ---------------------------------------------------------------- parameters
typedef struct {
  PF_FpLong value;
  PF_FpLong reserved_1;
  A_char reserved_2[32];
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  A_short precision;
  PF_ValueDisplayFlags display_flags;
  PF_FSliderFlags fs_flags;
  PF_FpShort curve_tolerance;
  PF_Boolean reserved_3;
  PF_FpShort reserved_4;
} PF_FloatSliderDef;

typedef struct {
  PF_ParamValue value;
  A_short num_choices;
  A_short dephault;
  union {
    const A_char* namesptr;  // the choices joined by '|'
  } u;
} PF_PopupDef;

typedef struct {
  PF_ParamValue value;
  union {
    const A_char* namesptr;  // the button's label
  } u;
} PF_ButtonDef;

// Every kind of parameter value; the layer world is the largest member.
typedef union {
  PF_LayerDef ld;
  PF_PopupDef pd;
  PF_FloatSliderDef fs_d;
  PF_ButtonDef button_d;
  void* reserved_1[15];
} PF_ParamDefUnion;

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31 };

typedef struct {
  union {
    A_long id;                    // persistent id, given at set-up
    PF_ChangeFlags change_flags;  // set by the effect when it changes the value
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long reserved_1;
  PF_ParamDefUnion u;
} PF_ParamDef;
typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDef** PF_ParamList;

// ---------------------------------------------------------------- callbacks
typedef struct {
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  PF_Err (*abort)(PF_ProgPtr effect_ref);  // PF_Interrupt_CANCEL when the user cancelled
  PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  void* reserved_1[17];  // user interface, audio and reserved slots
} PF_InteractCallbacks;

typedef struct {
  void* reserved_1[15];  // the math functions
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
  void* reserved_2[3];
  A_long reserved_3;
} PF_ANSICallbacks;

typedef struct {
  void* reserved_1[20];                             // sampling, compositing and world operations
  PF_Handle (*host_new_handle)(A_u_longlong size);  // null on failure
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  void* reserved_2[2];
  PF_ANSICallbacks ansi;
  void* reserved_3[8];   // color conversions
  void* reserved_4[14];  // handle sizes, 16-bit iterations, pixel access
  A_long reserved_5;
} PF_UtilCallbacks;

// The host's suite directory.
typedef struct {
  SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, A_long version);
  void* reserved_1[5];
} SPBasicSuite;

// ---------------------------------------------------------------- per-call records
typedef struct {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  PF_Quality quality;
  PF_SpecVersion version;  // the effect API version the host speaks
  A_long serial_num;
  A_long appl_id;
  A_long num_params;
  A_long reserved_1[3];
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_LRect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long reserved_2[3];  // audio samples
  void* reserved_3[4];   // the source sound
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
} PF_InData;

enum { PF_MAX_RETURN_MSG_LEN = 256 };

typedef struct {
  A_u_long my_version;
  A_char name[32];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  A_long reserved_1[2];  // the output's origin
  PF_OutFlags out_flags;
  A_char return_msg[PF_MAX_RETURN_MSG_LEN];
  A_long reserved_2[2];  // audio samples
  void* reserved_3[4];   // the output sound
  PF_OutFlags2 out_flags2;
} PF_OutData;

// ---------------------------------------------------------------- command extras
typedef struct {
  PF_ParamIndex param_index;
} PF_UserChangedParamExtra;

typedef struct {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  char reserved_1[3];
  A_long reserved_2[4];
} PF_RenderRequest;

typedef struct {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  PF_Boolean solid;
  PF_Boolean reserved_1[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved_2[6];
} PF_CheckoutResult;

typedef struct {
  PF_RenderRequest output_request;
  A_short bitdepth;
  const void* reserved_1;  // GPU data
  A_long reserved_2[2];    // GPU framework and device
} PF_PreRenderInput;

typedef struct {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved_1;
  PF_RenderOutputFlags flags;
  void* pre_render_data;
  void (*delete_pre_render_data_func)(void* pre_render_data);
} PF_PreRenderOutput;

typedef struct {
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* request, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* result);
  void* reserved_1;
} PF_PreRenderCallbacks;

typedef struct {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
} PF_PreRenderExtra;

typedef struct {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  const void* reserved_1;  // GPU data
  A_long reserved_2[2];    // GPU framework and device
} PF_SmartRenderInput;

typedef struct {
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
} PF_SmartRenderCallbacks;

typedef struct {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
} PF_SmartRenderExtra;

// ---------------------------------------------------------------- suites
// Each suite is acquired by name and version; the number in a struct's name
// is the version acquired.
#define kPFHandleSuite "PF Handle Suite"
#define kPFHandleSuiteVersion2 2
typedef struct {
  PF_Handle (*host_new_handle)(A_u_longlong size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  void* reserved_1[2];  // size and resize
} PF_HandleSuite2;

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2
typedef struct {
  void* reserved_1[2];  // new and dispose
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* format);
} PF_WorldSuite2;

// Premiere Pro's suite of this name and version.
#define kPFPixelFormatSuite "PF Pixel Format Suite"
#define kPFPixelFormatSuiteVersion1 1
typedef struct {
  PF_Err (*AddSupportedPixelFormat)(PF_ProgPtr effect_ref, PrPixelFormat format);
  PF_Err (*ClearSupportedPixelFormats)(PF_ProgPtr effect_ref);
  void* reserved_1[2];  // new and dispose a world
  PF_Err (*GetPixelFormat)(const PF_EffectWorld* world, PrPixelFormat* format);
  void* reserved_2[3];  // black, white and color conversion
} PF_PixelFormatSuite1;

#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1
typedef struct {
  void* reserved_1[15];  // the math functions
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
  void* reserved_2[3];
} PF_ANSICallbacksSuite1;

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion11 11
typedef struct {
  void* reserved_1[8];
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_name,
                                 AEGP_PluginID* plugin_id);
  void* reserved_2[22];
} AEGP_UtilitySuite11;

#define kPFEffectSequenceDataSuite "PF Effect Sequence Data Suite"
#define kPFEffectSequenceDataSuiteVersion1 1
typedef struct {
  PF_Err (*PF_GetConstSequenceData)(PF_ProgPtr effect_ref, PF_ConstHandle* sequence_data);
} PF_EffectSequenceDataSuite1;

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3
typedef struct {
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def);
  void* reserved_1[8];  // states and keyframes
} PF_ParamUtilsSuite3;

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1
typedef struct {
  void* reserved_1;
  A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref,
                                      AEGP_EffectRefH* effect);
  void* reserved_2[3];
} AEGP_PFInterfaceSuite1;

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion10 10
typedef struct {
  void* reserved_1[5];
  A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                                          PF_ParamIndex index, AEGP_StreamRefH* stream);
  void* reserved_2;
  A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH stream);
  void* reserved_3[14];
} AEGP_StreamSuite10;

#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion5 5
typedef struct {
  void* reserved_1[5];
  A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags);
  A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag,
                                     A_Boolean undoable, A_Boolean set);
  void* reserved_2[19];
} AEGP_DynamicStreamSuite5;

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion4 4
typedef struct {
  void* reserved_1[8];
  A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect);
  void* reserved_2[13];
} AEGP_EffectSuite4;

// ---------------------------------------------------------------- entry point
typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"
