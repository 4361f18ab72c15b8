# The key that setup packages are signed with and that the setup and the adapter trust.
#
# ZK_PACKAGE_PUBLIC_KEY (64 hex digits) is the trusted public key; a release passes its own and
# signs with ZK_PACKAGE_SECRET_KEY_FILE, a secret key file kept outside the source tree (or signs
# later with zk-package build). When ZK_PACKAGE_PUBLIC_KEY is empty, configure makes a development
# key pair once in <build>/keys/ (package.pub, and package.key with mode 0600, never printed) and
# uses it again on every later configure, so a development build trusts only the packages it signed.
#
# Sets ZK_PACKAGE_TRUSTED_KEY_HEX and ZK_PACKAGE_SIGNING_KEY (the secret key file, or empty when
# none is known), and the interface target zk::package_trusted_key whose header
# "package/TrustedKey.h" holds package::kTrustedPublicKey.
set(ZK_PACKAGE_PUBLIC_KEY "" CACHE STRING
    "Public key (64 hex digits) that packages must be signed with; empty: a development key pair in the build tree")
set(ZK_PACKAGE_SECRET_KEY_FILE "" CACHE FILEPATH
    "Secret key file that signs the packages the build makes, for a given ZK_PACKAGE_PUBLIC_KEY")

if(ZK_PACKAGE_PUBLIC_KEY STREQUAL "")
  set(keyFolder "${CMAKE_BINARY_DIR}/keys")
  set(publicFile "${keyFolder}/package.pub")
  set(secretFile "${keyFolder}/package.key")
  if(NOT EXISTS "${publicFile}" OR NOT EXISTS "${secretFile}")
    if(EXISTS "${publicFile}" OR EXISTS "${secretFile}")
      message(FATAL_ERROR "Half a development key pair in ${keyFolder}: remove the folder to make a new pair")
    endif()
    file(MAKE_DIRECTORY "${keyFolder}")
    file(CHMOD "${keyFolder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    # The key maker is compiled and run here, before anything is built; its output is kept out
    # of the log.
    try_run(keyRun keyCompiled "${keyFolder}/maker" "${CMAKE_CURRENT_LIST_DIR}/DevelopmentKeyPair.c"
            LINK_LIBRARIES PkgConfig::SODIUM
            COMPILE_OUTPUT_VARIABLE keyCompileOutput
            RUN_OUTPUT_VARIABLE keyRunOutput
            ARGS "${publicFile}" "${secretFile}")
    file(REMOVE_RECURSE "${keyFolder}/maker")
    if(NOT keyCompiled)
      message(FATAL_ERROR "Cannot compile the development key maker:\n${keyCompileOutput}")
    endif()
    if(NOT keyRun EQUAL 0)
      message(FATAL_ERROR "Cannot make the development key pair in ${keyFolder}")
    endif()
    message(STATUS "Made a development package key pair in ${keyFolder}")
  endif()
  file(STRINGS "${publicFile}" ZK_PACKAGE_TRUSTED_KEY_HEX LIMIT_COUNT 1)
  set(ZK_PACKAGE_SIGNING_KEY "${secretFile}")
else()
  set(ZK_PACKAGE_TRUSTED_KEY_HEX "${ZK_PACKAGE_PUBLIC_KEY}")
  set(ZK_PACKAGE_SIGNING_KEY "${ZK_PACKAGE_SECRET_KEY_FILE}")
  if(ZK_PACKAGE_SIGNING_KEY STREQUAL "")
    message(STATUS "ZK_PACKAGE_SECRET_KEY_FILE is empty: the setup package is not built; sign it with zk-package build")
  endif()
endif()
string(TOLOWER "${ZK_PACKAGE_TRUSTED_KEY_HEX}" ZK_PACKAGE_TRUSTED_KEY_HEX)
if(NOT ZK_PACKAGE_TRUSTED_KEY_HEX MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "The package public key must be 64 hex digits")
endif()
string(LENGTH "${ZK_PACKAGE_TRUSTED_KEY_HEX}" keyLength)
if(NOT keyLength EQUAL 64)
  message(FATAL_ERROR "The package public key must be 64 hex digits, not ${keyLength}")
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " ZK_TRUSTED_KEY_BYTES "${ZK_PACKAGE_TRUSTED_KEY_HEX}")
string(REGEX REPLACE ", $" "" ZK_TRUSTED_KEY_BYTES "${ZK_TRUSTED_KEY_BYTES}")
set(trustedKeyInclude "${CMAKE_BINARY_DIR}/generated/package_trusted_key")
configure_file("${CMAKE_CURRENT_LIST_DIR}/TrustedKey.h.in" "${trustedKeyInclude}/package/TrustedKey.h" @ONLY)
add_library(zk_package_trusted_key INTERFACE)
add_library(zk::package_trusted_key ALIAS zk_package_trusted_key)
target_include_directories(zk_package_trusted_key INTERFACE "${trustedKeyInclude}")
