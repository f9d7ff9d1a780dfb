# kiv_installer: installs, checks and starts the privileged helper through the service manager.
add_library(kiv_installer STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/ChildProcess.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVHelperInstaller.cpp
)
target_link_libraries(kiv_installer PUBLIC kiv_foundation kiv_helperlink Qt6::Concurrent QCoro6::Core)
list(APPEND KIV_APP_COMPONENTS kiv_installer)
