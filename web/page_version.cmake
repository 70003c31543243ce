# Touches STAMP when the page in web/dist was built for another version than VERSION (or the
# stamp is missing), so the page is built again; leaves it alone otherwise.
set(built "")
if(EXISTS "${VERSION_FILE}")
  file(READ "${VERSION_FILE}" built)
  string(STRIP "${built}" built)
endif()
if(NOT built STREQUAL VERSION OR NOT EXISTS "${STAMP}")
  file(TOUCH "${STAMP}")
endif()
