# kiv_provisioning: the tunnel configuration text, the profile cache with the helper's
# configuration file, and the profile service.
add_library(kiv_provisioning STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/TunnelConfigText.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/VPNProfileCache.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/VPNProfileService.cpp
)
target_link_libraries(kiv_provisioning PUBLIC kiv_foundation kiv_apiclient kiv_stores QCoro6::Core)
list(APPEND KIV_APP_COMPONENTS kiv_provisioning)
