# The application's side of the helper daemon: the control-socket client, the status
# parser, the observable helper model and the user-facing status texts.
find_package(Qt6 6.4 REQUIRED COMPONENTS Concurrent)

add_library(kiv_helperlink STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/KIVHelperClient.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/KIVHelperClient.h
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVHelperPaths.h
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVHelperInstallState.h
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVHelperInstallerInterface.h
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/VpnStatus.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/VpnStatus.h
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVHelperModel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVHelperModel.h
  ${CMAKE_CURRENT_SOURCE_DIR}/Support/KIVUserFacingText.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Support/KIVUserFacingText.h
)
target_include_directories(kiv_helperlink PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kiv_helperlink PUBLIC kiv_foundation Qt6::Core Qt6::Concurrent QCoro6::Core)
list(APPEND KIV_APP_COMPONENTS kiv_helperlink)
