# Builds the web UI into DIST_DIR and embeds it; falls back to the placeholder page when ui/ is
# missing or does not build, so the program always has a page.
# In: UI_DIR DIST_DIR PLACEHOLDER_DIR DEPLOYMENT NODE NPM EMBED_SCRIPT OUT
set(source "${PLACEHOLDER_DIR}")
if(EXISTS "${UI_DIR}/package.json" AND NPM)
  set(ok TRUE)
  # npm ci only when the lock file is newer than the installed tree: it wipes node_modules.
  if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json" OR
     "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      set(ok FALSE)
    endif()
  endif()
  if(ok)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "QLM_DEPLOYMENT=${DEPLOYMENT}" "${NPM}" run build
                    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(rc EQUAL 0 AND EXISTS "${DIST_DIR}/index.html")
      set(source "${DIST_DIR}")
    else()
      message(WARNING "The web UI did not build; embedding the placeholder page.\n${log}")
    endif()
  else()
    message(WARNING "npm ci failed in ${UI_DIR}; embedding the placeholder page.")
  endif()
endif()
execute_process(COMMAND "${NODE}" "${EMBED_SCRIPT}" ui "${source}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding ${source} failed")
endif()
