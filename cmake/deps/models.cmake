# Speech models: SHA-256 from OpenSSL, the .tar.bz2 stream from libbz2.
find_package(OpenSSL REQUIRED)
find_package(BZip2 REQUIRED)
target_link_libraries(murmo_core PUBLIC OpenSSL::Crypto BZip2::BZip2)

# Models come from the speech library project's public release folder, checked against the
# digests it publishes (src/stt/model_manager_source.cpp). A build for another host gives the
# folder's https address and the SHA-256 of each file it serves; empty keeps the public ones.
set(MURMO_MODEL_BASE_URL "" CACHE STRING "https folder serving the speech model files (empty: the public release folder)")
set(MURMO_MODEL_SHA256_SENSEVOICE_SMALL "" CACHE STRING "SHA-256 of the SenseVoice Small archive (empty: the published one)")
set(MURMO_MODEL_SHA256_WHISPER_MEDIUM "" CACHE STRING "SHA-256 of the Whisper Medium archive (empty: the published one)")
set(MURMO_MODEL_SHA256_SILERO_VAD "" CACHE STRING "SHA-256 of silero_vad.onnx (empty: the published one)")
if(MURMO_MODEL_BASE_URL AND NOT MURMO_MODEL_BASE_URL MATCHES "^https://")
  message(FATAL_ERROR "MURMO_MODEL_BASE_URL must be an https address, not ${MURMO_MODEL_BASE_URL}")
endif()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/stt/model_manager_source.cpp TARGET_DIRECTORY murmo_core APPEND PROPERTY
  COMPILE_DEFINITIONS
    "MURMO_MODEL_BASE_URL=\"${MURMO_MODEL_BASE_URL}\""
    "MURMO_MODEL_SHA256_SENSEVOICE_SMALL=\"${MURMO_MODEL_SHA256_SENSEVOICE_SMALL}\""
    "MURMO_MODEL_SHA256_WHISPER_MEDIUM=\"${MURMO_MODEL_SHA256_WHISPER_MEDIUM}\""
    "MURMO_MODEL_SHA256_SILERO_VAD=\"${MURMO_MODEL_SHA256_SILERO_VAD}\"")
