# Windows programs: how they link the C++ runtime, and their resources.
#
# The console tool and the test programs are single static files that run on a bare Windows.
# The window links the MinGW runtime as DLLs, the very ones Qt's DLLs use, so that one C++
# runtime serves the whole process (exceptions, strings and allocations cross between the
# program and Qt): releve_runtime_partage() in its folder undoes the static link there.
add_link_options(-static)
macro(releve_runtime_partage)
  set_property(DIRECTORY PROPERTY LINK_OPTIONS "")
endmacro()

# releve_ressources_windows(<target> <description>): the NUBRO mark as icon, the version
# information (from project()) and the manifest (Windows 10 and 11, run as the user).
set(_releve_rc_dossier ${CMAKE_CURRENT_LIST_DIR})
function(releve_ressources_windows cible description)
  set(RELEVE_RC_CIBLE ${cible})
  set(RELEVE_RC_DESCRIPTION "${description}")
  set(RELEVE_RC_ICONE "${PROJECT_SOURCE_DIR}/nubro_zidoviz_gui/ressources/nubro.ico")
  set(RELEVE_RC_MANIFESTE "${_releve_rc_dossier}/programme.manifest")
  set(_v ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
  list(TRANSFORM _v REPLACE "^$" "0")
  list(JOIN _v "," RELEVE_RC_VERSION_VIRGULES)
  configure_file(${_releve_rc_dossier}/programme.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${cible}.rc @ONLY)
  target_sources(${cible} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${cible}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${cible}.rc APPEND PROPERTY OBJECT_DEPENDS
    ${RELEVE_RC_ICONE} ${RELEVE_RC_MANIFESTE})
endfunction()
