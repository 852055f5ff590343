// What the SDL module and the program that loads it agree on: the module's
// file name, the stamp it carries, and how it marks what it exports.
#pragma once

// A module of another build of Qelvo is not used.
inline constexpr char kSdlModuleName[] = "qelvo-sdl.so";
#define QELVO_SDL_MODULE_STAMP "qelvo-sdl " QELVO_VERSION " interface 1"
inline constexpr char kSdlModuleStampSymbol[] = "qelvo_sdl_module_stamp";
// Marks what the module exports; everything else in it stays hidden.
#define QELVO_SDL_EXPORT __attribute__((visibility("default")))
