#pragma once

// The engine client's types by name only, for headers that hold or pass them
// without using them.

namespace VTR {

class EngineLink;
class Image;
class PixelPool;
class Rest;
class Value;
class VTRErr;
struct ExchangeOptions;

}  // namespace VTR
