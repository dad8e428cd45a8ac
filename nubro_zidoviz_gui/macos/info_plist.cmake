# The window's macOS application bundle: its name, and its Info.plist rendered from
# Info.plist.in. The window's CMakeLists includes this file on Apple systems; the tests run it as
# a script on any system, so that the list a Mac build gets is checked here too:
#   cmake -DSORTIE=<file> -DVERSION=<version> -DIDENTIFIANT=<identifier> -P info_plist.cmake
set(ZIDOVIZ_NOM_MAC "Nubro Zidoviz")

function(zidoviz_info_plist sortie version identifiant)
  set(ZIDOVIZ_NOM "${ZIDOVIZ_NOM_MAC}")
  set(ZIDOVIZ_VERSION "${version}")
  set(ZIDOVIZ_IDENTIFIANT "${identifiant}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info.plist.in" "${sortie}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  zidoviz_info_plist("${SORTIE}" "${VERSION}" "${IDENTIFIANT}")
endif()
