# The install, registration and uninstall steps of the setup, added to zk_setup_core, and the list
# of the files the package carries (ZK_SETUP_PAYLOAD_FILES, the manifest zk-package reads): per
# file a line "file,<resource id>,<mode>,<source>" and its name string "string,<id>,<name>", with
# the ids and names of setup/ZelcorTalkWandWebAdapterSetup/PayloadTable.cpp (a test holds the two
# to each other).
target_sources(zk_setup_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/PayloadTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/ProductIdentity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/InstallLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/PayloadExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/AdapterRegistration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/AdapterUninstaller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/PerUserCleanup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/DeviceAccessRule.cpp
)
target_link_libraries(zk_setup_core PUBLIC zk::shell zk::chrome zk::package)

# jsoncpp and libsodium travel beside the adapter under the sonames it records, because a fresh
# desktop may lack them; the C and C++ runtimes, libsystemd and libcurl stay the system's.
find_library(ZK_JSONCPP_LIBRARY NAMES jsoncpp HINTS ${JSONCPP_LIBRARY_DIRS} REQUIRED)
find_library(ZK_SODIUM_LIBRARY NAMES sodium HINTS ${SODIUM_LIBRARY_DIRS} REQUIRED)
zk_system_library(jsoncpp ${ZK_JSONCPP_LIBRARY})
zk_system_library(sodium ${ZK_SODIUM_LIBRARY})
list(GET jsoncpp 0 ZK_PAYLOAD_JSONCPP_NAME)
list(GET jsoncpp 1 jsoncppFile)
list(GET sodium 0 ZK_PAYLOAD_SODIUM_NAME)
list(GET sodium 1 sodiumFile)

set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/PayloadTable.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS ZK_PAYLOAD_JSONCPP_NAME="${ZK_PAYLOAD_JSONCPP_NAME}"
                                 ZK_PAYLOAD_SODIUM_NAME="${ZK_PAYLOAD_SODIUM_NAME}")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/ProductIdentity.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS ZK_NATIVE_HOST_NAME="${ZK_NATIVE_HOST_NAME}"
                                 ZK_EXTENSION_ID_PRODUCTION="${ZK_EXTENSION_ID_PRODUCTION}"
                                 ZK_EXTENSION_ID_2="${ZK_EXTENSION_ID_2}" ZK_EXTENSION_ID_3="${ZK_EXTENSION_ID_3}"
                                 ZK_EXTENSION_ID_ALPHA="${ZK_EXTENSION_ID_ALPHA}"
                                 ZK_EXTENSION_UPDATE_URL="${ZK_EXTENSION_UPDATE_URL}"
                                 ZK_FIREFOX_ADDON_ID="${ZK_FIREFOX_ADDON_ID}"
                                 ZK_FIREFOX_ADDON_INSTALL_URL="${ZK_FIREFOX_ADDON_INSTALL_URL}")

# Group A, the version folder: name string = resource id + 500.
set(ZK_SETUP_PAYLOAD_FILES ${CMAKE_CURRENT_BINARY_DIR}/payload-files.txt CACHE INTERNAL "Files of the setup package")
set(payload "")
foreach(entry
    "200|libzkruntime.so|0644|$<TARGET_FILE:zk_runtime>"
    "201|${ZK_PAYLOAD_JSONCPP_NAME}|0644|${jsoncppFile}"
    "202|${ZK_PAYLOAD_SODIUM_NAME}|0644|${sodiumFile}"
    "241|manifest.json|0644|${ZK_SETUP_PAYLOAD_DIR}/manifest.json"
    "247|libZkaAudioDev.so|0644|$<TARGET_FILE:zk_zkaaudiodev>"
    "248|ZkaAudioDev.ini|0644|${ZK_SETUP_PAYLOAD_DIR}/ZkaAudioDev.ini"
    "249|ZelcorTalkWandWebAdapter|0755|$<TARGET_FILE:zk_adapter>"
    "250|ZelcorTalkWandWebAdapter.ini|0644|${ZK_SETUP_PAYLOAD_DIR}/ZelcorTalkWandWebAdapter.ini"
    "251|libZeKoButtonController.so|0644|$<TARGET_FILE:zk_buttoncontroller>"
    "252|libplxlog.so|0644|$<TARGET_FILE:zk_plxlog>"
    "253|libVexaControlDrv.so|0644|$<TARGET_FILE:zk_vexacontroldrv>"
    "254|VexaControlDrv.ini|0644|${ZK_SETUP_PAYLOAD_DIR}/VexaControlDrv.ini"
    "255|70-zelcor-dictation.rules|0644|${ZK_SETUP_PAYLOAD_DIR}/70-zelcor-dictation.rules")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 id)
  list(GET fields 1 name)
  list(GET fields 2 mode)
  list(GET fields 3 source)
  math(EXPR stringId "${id} + 500")
  string(APPEND payload "file,${id},${mode},${source}\nstring,${stringId},${name}\n")
endforeach()
file(GENERATE OUTPUT ${ZK_SETUP_PAYLOAD_FILES} CONTENT "${payload}")
# What the payload's sources are made from, for zk_add_setup_package(DEPENDS).
set(ZK_SETUP_PAYLOAD_DEPENDS zk_runtime zk_zkaaudiodev zk_adapter zk_buttoncontroller zk_plxlog zk_vexacontroldrv
    CACHE INTERNAL "Targets the setup package's payload comes from")
