# The lark-cli release the Feishu installer downloads: version, archive words, the two
# download hosts and the published SHA-256 of each archive (the release's checksums.txt).
# The archive is checked against its digest before anything is unpacked; an architecture
# without a digest cannot be installed.
set(MURMO_LARK_CLI_VERSION "1.0.96" CACHE STRING "Pinned lark-cli version")
set(MURMO_LARK_CLI_OS "linux" CACHE STRING "Operating-system word of the lark-cli archive name")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(murmo_lark_cli_arch_default "arm64")
else()
  set(murmo_lark_cli_arch_default "amd64")
endif()
set(MURMO_LARK_CLI_ARCH "${murmo_lark_cli_arch_default}" CACHE STRING "Architecture word of the lark-cli archive name")
set(MURMO_LARK_CLI_SHA256_AMD64 "5d1fa96832307b13298fdb11c477ab3f31c3e98026fec585b4b2eb7f63960c36"
  CACHE STRING "SHA-256 of lark-cli-<version>-linux-amd64.tar.gz")
set(MURMO_LARK_CLI_SHA256_ARM64 "" CACHE STRING "SHA-256 of lark-cli-<version>-linux-arm64.tar.gz")
set(MURMO_LARK_CLI_MIRROR "https://registry.npmmirror.com" CACHE STRING "Package mirror origin (https)")
set(MURMO_LARK_CLI_RELEASES "https://github.com" CACHE STRING "Release download origin (https)")
if(MURMO_LARK_CLI_ARCH STREQUAL "arm64")
  set(murmo_lark_cli_sha256 "${MURMO_LARK_CLI_SHA256_ARM64}")
else()
  set(murmo_lark_cli_sha256 "${MURMO_LARK_CLI_SHA256_AMD64}")
endif()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/feishu/installer/pinned.cpp TARGET_DIRECTORY murmo_core APPEND PROPERTY
  COMPILE_DEFINITIONS
    "MURMO_LARK_CLI_VERSION=\"${MURMO_LARK_CLI_VERSION}\""
    "MURMO_LARK_CLI_OS=\"${MURMO_LARK_CLI_OS}\""
    "MURMO_LARK_CLI_ARCH=\"${MURMO_LARK_CLI_ARCH}\""
    "MURMO_LARK_CLI_SHA256=\"${murmo_lark_cli_sha256}\""
    "MURMO_LARK_CLI_MIRROR=\"${MURMO_LARK_CLI_MIRROR}\""
    "MURMO_LARK_CLI_RELEASES=\"${MURMO_LARK_CLI_RELEASES}\"")

# The archive is a gzip stream (zlib); its digest is checked with OpenSSL.
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(murmo_core PUBLIC ZLIB::ZLIB OpenSSL::Crypto)

# The Feishu benchmark runs the tests' stand-in lark-cli.
function(murmo_link_feishu_bench)
  if(TARGET bench_feishu AND TARGET murmo_test_support)
    target_link_libraries(bench_feishu PRIVATE murmo_test_support)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_link_feishu_bench)
