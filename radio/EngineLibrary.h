// Binding of the stream engine library, loaded at run time from the program's
// folder: "libbass.so" on Linux, "bass.dll" on Windows.
//
// Owns: the library handle and one entry point per name of the table below.
// Loaded once when the program starts (static initialisation of this unit).
// At exit the engine is shut down with BASS_Free, which ends its download,
// decoding and audio threads, and its code stays mapped until the process
// is gone: unloading it under the audio thread crashed the program at exit,
// and unloading it after the shut-down would strand the state the engine
// keeps for the whole process. A missing library or a name the library does
// not export leaves its entry point empty, silently; the player checks an
// entry point before every call.
// Called by: the engine-backed player (EngineRadio). The entry points
// are written only while loading and freeing, and may be read on any thread.
#pragma once

#include "engine/bass.h"

#include <QString>

namespace bass {

// An entry point whose argument list our engine header does not declare: the
// player never calls it, it is only looked up.
using UntypedEntryPoint = void (*)();

// The whole table, in lookup order. T: typed by engine/bass.h; U: untyped.
#define VAVUR_BASS_ENTRY_POINTS(T, U) \
    T(BASS_SetConfig) \
    T(BASS_GetConfig) \
    T(BASS_SetConfigPtr) \
    T(BASS_GetConfigPtr) \
    T(BASS_GetVersion) \
    T(BASS_ErrorGetCode) \
    U(BASS_GetDeviceInfo) \
    T(BASS_Init) \
    U(BASS_SetDevice) \
    U(BASS_GetDevice) \
    T(BASS_Free) \
    U(BASS_GetDSoundObject) \
    U(BASS_GetInfo) \
    U(BASS_Update) \
    U(BASS_GetCPU) \
    U(BASS_Start) \
    U(BASS_Stop) \
    U(BASS_Pause) \
    T(BASS_SetVolume) \
    T(BASS_GetVolume) \
    T(BASS_PluginLoad) \
    U(BASS_PluginFree) \
    U(BASS_PluginGetInfo) \
    U(BASS_Set3DFactors) \
    U(BASS_Get3DFactors) \
    U(BASS_Set3DPosition) \
    U(BASS_Get3DPosition) \
    U(BASS_Apply3D) \
    U(BASS_SetEAXParameters) \
    U(BASS_GetEAXParameters) \
    U(BASS_MusicLoad) \
    U(BASS_MusicFree) \
    U(BASS_SampleLoad) \
    U(BASS_SampleCreate) \
    U(BASS_SampleFree) \
    U(BASS_SampleSetData) \
    U(BASS_SampleGetData) \
    U(BASS_SampleGetInfo) \
    U(BASS_SampleSetInfo) \
    U(BASS_SampleGetChannel) \
    U(BASS_SampleGetChannels) \
    U(BASS_SampleStop) \
    U(BASS_StreamCreate) \
    U(BASS_StreamCreateFile) \
    T(BASS_StreamCreateURL) \
    U(BASS_StreamCreateFileUser) \
    T(BASS_StreamFree) \
    T(BASS_StreamGetFilePosition) \
    U(BASS_StreamPutData) \
    U(BASS_StreamPutFileData) \
    U(BASS_RecordGetDeviceInfo) \
    U(BASS_RecordInit) \
    U(BASS_RecordSetDevice) \
    U(BASS_RecordGetDevice) \
    U(BASS_RecordFree) \
    U(BASS_RecordGetInfo) \
    U(BASS_RecordGetInputName) \
    U(BASS_RecordSetInput) \
    U(BASS_RecordGetInput) \
    U(BASS_RecordStart) \
    U(BASS_ChannelBytes2Seconds) \
    U(BASS_ChannelSeconds2Bytes) \
    U(BASS_ChannelGetDevice) \
    U(BASS_ChannelSetDevice) \
    T(BASS_ChannelIsActive) \
    T(BASS_ChannelGetInfo) \
    T(BASS_ChannelGetTags) \
    U(BASS_ChannelFlags) \
    U(BASS_ChannelUpdate) \
    U(BASS_ChannelLock) \
    T(BASS_ChannelPlay) \
    T(BASS_ChannelStop) \
    U(BASS_ChannelPause) \
    T(BASS_ChannelSetAttribute) \
    T(BASS_ChannelGetAttribute) \
    U(BASS_ChannelSlideAttribute) \
    U(BASS_ChannelIsSliding) \
    U(BASS_ChannelSet3DAttributes) \
    U(BASS_ChannelGet3DAttributes) \
    U(BASS_ChannelSet3DPosition) \
    U(BASS_ChannelGet3DPosition) \
    U(BASS_ChannelGetLength) \
    U(BASS_ChannelSetPosition) \
    U(BASS_ChannelGetPosition) \
    U(BASS_ChannelGetLevel) \
    U(BASS_ChannelGetData) \
    T(BASS_ChannelSetSync) \
    U(BASS_ChannelRemoveSync) \
    U(BASS_ChannelSetDSP) \
    U(BASS_ChannelSetLink) \
    U(BASS_ChannelRemoveLink) \
    U(BASS_ChannelSetFX) \
    U(BASS_ChannelRemoveFX) \
    U(BASS_FXSetParameters) \
    U(BASS_FXGetParameters) \
    U(BASS_FXReset)

#define VAVUR_BASS_TYPED(n) extern decltype(&::n) n;
#define VAVUR_BASS_UNTYPED(n) extern UntypedEntryPoint n;
VAVUR_BASS_ENTRY_POINTS(VAVUR_BASS_TYPED, VAVUR_BASS_UNTYPED)
#undef VAVUR_BASS_TYPED
#undef VAVUR_BASS_UNTYPED

// Folder prefix (with its trailing separator) of the library and of the
// plug-in: the running executable's folder.
extern QString libraryFolder;
// The library's file name in that folder, and the plug-in's.
extern const char *const libraryFileName;
extern const char *const pluginFileName;
// The loaded library; null when it could not be loaded.
extern void *libraryHandle;

// One row of the table: a name and where its entry point is kept.
struct EntryPoint {
    const char *name;
    void **slot;
};
inline constexpr int EntryPointCount = 96;
extern const EntryPoint entryPoints[EntryPointCount];

// Loads libraryFolder + libraryFileName and looks every name up. Runs at
// program start; calling it again first releases what it loaded before.
void loadEngineLibrary();
// Releases the library and empties every entry point. Only while the
// engine runs nothing (never initialised, or shut down): tests use it.
void unloadEngineLibrary();
// Ends the engine's threads (BASS_Free). Runs at program exit.
void shutDownEngineLibrary();

} // namespace bass
