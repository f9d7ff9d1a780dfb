# kiv_autopilot: the tunnel autopilot (network probes, health assessment, failover choices).
add_library(kiv_autopilot STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/VpnAutopilotService.cpp
)
target_link_libraries(kiv_autopilot PUBLIC kiv_foundation kiv_apiclient kiv_provisioning kiv_helperlink
  Qt6::Network QCoro6::Core QCoro6::Network)
list(APPEND KIV_APP_COMPONENTS kiv_autopilot)
