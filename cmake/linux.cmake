# Linux libraries. libzip (reading only, see scripts/linux-deps.sh), zlib and
# OpenSSL's SHA-256 are linked statically: the shared libzip Debian ships
# loads all of libcrypto, whose relocation added about 3.5 ms to every start
# of hollowmere-invoke, half the time of the folder inspection it runs.
set(HOLLOWMERE_LINUX_DEPS "${CMAKE_SOURCE_DIR}/build/linux-deps/prefix" CACHE PATH
  "Where scripts/linux-deps.sh installs libzip for the Linux build")
if(NOT EXISTS "${HOLLOWMERE_LINUX_DEPS}/lib/libzip.a")
  message(FATAL_ERROR "libzip for Linux is missing: run scripts/linux-deps.sh first")
endif()

find_package(nlohmann_json 3.10 REQUIRED)
# A build folder configured before these were static keeps the shared
# libraries in its cache; they are looked up again.
foreach(cached OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG)
  if(DEFINED CACHE{${cached}} AND NOT "${${cached}}" MATCHES "\\.a$")
    unset(${cached} CACHE)
  endif()
endforeach()
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL REQUIRED)
# libzip's package file leaves finding zlib to its user, done above.
find_package(libzip CONFIG REQUIRED PATHS "${HOLLOWMERE_LINUX_DEPS}" NO_DEFAULT_PATH)

# libsodium checks the releases' signatures (Ed25519, BLAKE2b); linked
# statically like the rest.
find_library(SODIUM_STATIC_LIBRARY NAMES libsodium.a REQUIRED)
find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
add_library(hm_sodium STATIC IMPORTED)
set_target_properties(hm_sodium PROPERTIES IMPORTED_LOCATION "${SODIUM_STATIC_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIR}")

set(HOLLOWMERE_PLATFORM_LIBS libzip::zip OpenSSL::Crypto hm_sodium)
# The app exports its own symbols (GTK's modules may look them up); these
# libraries stay private to it, so that a shared copy some module loads into
# the process keeps its own functions.
add_link_options("LINKER:--exclude-libs,libzip.a:libcrypto.a:libz.a:libsodium.a")
