# The install, registration and uninstall steps of the setup, added to zk_setup_core, and the list
# of the files the package carries (ZK_SETUP_PAYLOAD_FILES): one line per file,
#   resource id,name string id,name,mode (octal),source file
# with the ids and names of setup/ZelcorTalkWandWebAdapterSetup/PayloadTable.cpp (a test holds the
# two to each other).
include(${PROJECT_SOURCE_DIR}/cmake/SharedLibrarySoname.cmake)

target_sources(zk_setup_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/PayloadTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/ProductIdentity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/InstallLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/PayloadExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/AdapterRegistration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/AdapterUninstaller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/PerUserCleanup.cpp
)
target_link_libraries(zk_setup_core PUBLIC zk::shell zk::chrome zk::package)

# jsoncpp and libsodium travel beside the adapter under the sonames it records, because a fresh
# desktop may lack them; the C and C++ runtimes, libsystemd and libcurl stay the system's.
find_library(ZK_JSONCPP_LIBRARY NAMES jsoncpp HINTS ${JSONCPP_LIBRARY_DIRS} REQUIRED)
find_library(ZK_SODIUM_LIBRARY NAMES sodium HINTS ${SODIUM_LIBRARY_DIRS} REQUIRED)
zk_shared_library_soname(${ZK_JSONCPP_LIBRARY} ZK_PAYLOAD_JSONCPP_NAME ZK_PAYLOAD_JSONCPP_FILE)
zk_shared_library_soname(${ZK_SODIUM_LIBRARY} ZK_PAYLOAD_SODIUM_NAME ZK_PAYLOAD_SODIUM_FILE)

set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/PayloadTable.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS ZK_PAYLOAD_JSONCPP_NAME="${ZK_PAYLOAD_JSONCPP_NAME}"
                                 ZK_PAYLOAD_SODIUM_NAME="${ZK_PAYLOAD_SODIUM_NAME}")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/ZelcorTalkWandWebAdapterSetup/ProductIdentity.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS ZK_NATIVE_HOST_NAME="${ZK_NATIVE_HOST_NAME}"
                                 ZK_EXTENSION_ID_PRODUCTION="${ZK_EXTENSION_ID_PRODUCTION}"
                                 ZK_EXTENSION_ID_2="${ZK_EXTENSION_ID_2}" ZK_EXTENSION_ID_3="${ZK_EXTENSION_ID_3}"
                                 ZK_EXTENSION_ID_ALPHA="${ZK_EXTENSION_ID_ALPHA}"
                                 ZK_EXTENSION_UPDATE_URL="${ZK_EXTENSION_UPDATE_URL}")

set(ZK_SETUP_PAYLOAD_FILES ${CMAKE_CURRENT_BINARY_DIR}/payload-files.txt CACHE INTERNAL "Files of the setup package")
set(payload "")
foreach(line
    "200,700,libzkruntime.so,0755,$<TARGET_FILE:zk_runtime>"
    "201,701,${ZK_PAYLOAD_JSONCPP_NAME},0755,${ZK_PAYLOAD_JSONCPP_FILE}"
    "202,702,${ZK_PAYLOAD_SODIUM_NAME},0755,${ZK_PAYLOAD_SODIUM_FILE}"
    "241,741,manifest.json,0644,${ZK_SETUP_PAYLOAD_DIR}/manifest.json"
    "247,747,libZkaAudioDev.so,0755,$<TARGET_FILE:zk_zkaaudiodev>"
    "248,748,ZkaAudioDev.ini,0644,${ZK_SETUP_PAYLOAD_DIR}/ZkaAudioDev.ini"
    "249,749,ZelcorTalkWandWebAdapter,0755,$<TARGET_FILE:zk_adapter>"
    "250,750,ZelcorTalkWandWebAdapter.ini,0644,${ZK_SETUP_PAYLOAD_DIR}/ZelcorTalkWandWebAdapter.ini"
    "251,751,libZeKoButtonController.so,0755,$<TARGET_FILE:zk_buttoncontroller>"
    "252,752,libplxlog.so,0755,$<TARGET_FILE:zk_plxlog>"
    "253,753,libVexaControlDrv.so,0755,$<TARGET_FILE:zk_vexacontroldrv>"
    "254,754,VexaControlDrv.ini,0644,${ZK_SETUP_PAYLOAD_DIR}/VexaControlDrv.ini")
  string(APPEND payload "${line}\n")
endforeach()
file(GENERATE OUTPUT ${ZK_SETUP_PAYLOAD_FILES} CONTENT "${payload}")
