# Speech models: SHA-256 from OpenSSL, the .tar.bz2 stream from libbz2.
find_package(OpenSSL REQUIRED)
find_package(BZip2 REQUIRED)
target_link_libraries(murmo_core PUBLIC OpenSSL::Crypto BZip2::BZip2)

# Where the models are downloaded from, and the SHA-256 of each published file. No host is
# set by default: a build without one answers every download with a clear error.
set(MURMO_MODEL_HOST "" CACHE STRING "Host serving the speech models under /voice/ (https)")
set(MURMO_MODEL_SHA256_SENSEVOICE_SMALL "" CACHE STRING "SHA-256 of the SenseVoice Small archive")
set(MURMO_MODEL_SHA256_WHISPER_MEDIUM "" CACHE STRING "SHA-256 of the Whisper Medium archive")
set(MURMO_MODEL_SHA256_SILERO_VAD "" CACHE STRING "SHA-256 of silero_vad.onnx")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/stt/model_manager_source.cpp TARGET_DIRECTORY murmo_core APPEND PROPERTY
  COMPILE_DEFINITIONS
    "MURMO_MODEL_HOST=\"${MURMO_MODEL_HOST}\""
    "MURMO_MODEL_SHA256_SENSEVOICE_SMALL=\"${MURMO_MODEL_SHA256_SENSEVOICE_SMALL}\""
    "MURMO_MODEL_SHA256_WHISPER_MEDIUM=\"${MURMO_MODEL_SHA256_WHISPER_MEDIUM}\""
    "MURMO_MODEL_SHA256_SILERO_VAD=\"${MURMO_MODEL_SHA256_SILERO_VAD}\"")
