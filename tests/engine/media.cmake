# The engine tests' media: short tones in every format the engine decodes,
# made by the host's ffmpeg at build time. Included by tests/engine and by
# tests/windows; sets _media (the folder) and _tone (the 4 s MP3 tone).
find_program(FFMPEG_EXE ffmpeg REQUIRED)
set(_media ${CMAKE_BINARY_DIR}/tests/engine/media)
set(_tone ${_media}/tone440.mp3)
# file | frequency | seconds | encoder arguments (comma-separated)
set(_media_list
  "tone440.mp3|440|4|-ar,44100,-ac,2,-codec:a,libmp3lame,-b:a,128k"
  "blip440.mp3|440|0.3|-ar,44100,-ac,2,-codec:a,libmp3lame,-b:a,128k"
  "tone660_48k_mono.mp3|660|2|-ar,48000,-ac,1,-codec:a,libmp3lame,-b:a,64k"
  "silence0.mp3|0|2|-ar,44100,-ac,2,-codec:a,libmp3lame,-b:a,128k"
  "tone550.aac|550|2|-ar,44100,-ac,2,-codec:a,aac,-b:a,96k,-f,adts"
  "tone660.ogg|660|2|-ar,44100,-ac,2,-codec:a,libvorbis,-q:a,3"
  "tone770.opus|770|2|-ar,48000,-ac,2,-codec:a,libopus,-b:a,64k,-f,ogg"
  "tone880.flac|880|2|-ar,44100,-ac,2,-codec:a,flac"
  "tone880_ogg.flac|880|2|-ar,44100,-ac,2,-codec:a,flac,-f,ogg"
  "tone330.wav|330|2|-ar,44100,-ac,2,-codec:a,pcm_s16le"
  "tone990_48k_mono_s24.wav|990|2|-ar,48000,-ac,1,-codec:a,pcm_s24le"
  "tone440_u8.wav|440|2|-ar,22050,-ac,2,-codec:a,pcm_u8"
  "tone550_f32.wav|550|2|-ar,44100,-ac,2,-codec:a,pcm_f32le"
  "tone660_6ch.ogg|660|2|-ar,44100,-ac,6,-codec:a,libvorbis,-q:a,3"
  "tone770_6ch.opus|770|2|-ar,48000,-ac,6,-codec:a,libopus,-b:a,128k,-f,ogg")
set(_media_files)
foreach(m ${_media_list})
  string(REPLACE "|" ";" m "${m}")
  list(GET m 0 _file)
  list(GET m 1 _hz)
  list(GET m 2 _secs)
  list(SUBLIST m 3 -1 _args)
  string(REPLACE "," ";" _args "${_args}")
  add_custom_command(OUTPUT ${_media}/${_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_media}
    COMMAND ${FFMPEG_EXE} -v error -y -f lavfi -i sine=frequency=${_hz}:duration=${_secs} ${_args} ${_media}/${_file}
    COMMENT "Making the engine tests' ${_file}")
  list(APPEND _media_files ${_media}/${_file})
endforeach()
add_custom_target(engine_test_media DEPENDS ${_media_files})
