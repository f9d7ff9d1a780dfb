# The application bundle folder, laid out as the installer expects to find it:
#   KIVNativeMac.app/Contents/MacOS       the programs that use the installer
#   KIVNativeMac.app/Contents/Resources   the install script, the launch-daemon property
#                                         list, Info.json, the programs it installs and the
#                                         application's pictures
# Programs for the MacOS folder set RUNTIME_OUTPUT_DIRECTORY to KIV_BUNDLE_MACOS_DIR.
set(KIV_BUNDLE_DIR ${CMAKE_BINARY_DIR}/KIVNativeMac.app)
set(KIV_BUNDLE_MACOS_DIR ${KIV_BUNDLE_DIR}/Contents/MacOS)
set(KIV_BUNDLE_RESOURCES_DIR ${KIV_BUNDLE_DIR}/Contents/Resources)

set(kiv_bundle_sources
  ${CMAKE_SOURCE_DIR}/resources/install-kiv-vpn-helper.sh
  ${CMAKE_SOURCE_DIR}/resources/app.kiv.vpn.helper.plist
  ${CMAKE_BINARY_DIR}/bin/Info.json
  $<TARGET_FILE:kiv-helper>
  $<TARGET_FILE:macsim_amneziawg_go>
  $<TARGET_FILE:macsim_awg>
  ${KIV_PICTURES_DIR}/kiv-logo-header.png)
add_custom_command(
  OUTPUT ${KIV_BUNDLE_RESOURCES_DIR}/.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIV_BUNDLE_MACOS_DIR} ${KIV_BUNDLE_RESOURCES_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kiv_bundle_sources} ${KIV_BUNDLE_RESOURCES_DIR}/
  COMMAND ${CMAKE_COMMAND} -E touch ${KIV_BUNDLE_RESOURCES_DIR}/.stamp
  DEPENDS ${kiv_bundle_sources} kiv-helper macsim_amneziawg_go macsim_awg kiv_pictures
  COMMENT "Laying out KIVNativeMac.app"
  VERBATIM)
add_custom_target(kiv_bundle ALL DEPENDS ${KIV_BUNDLE_RESOURCES_DIR}/.stamp)

# The application itself sits in the bundle, where the installer finds the helper it installs.
if(TARGET KIVNativeMac)
  set_target_properties(KIVNativeMac PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KIV_BUNDLE_MACOS_DIR})
  add_dependencies(KIVNativeMac kiv_bundle)
endif()
