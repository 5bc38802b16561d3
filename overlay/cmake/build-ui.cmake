# Builds the web UI into DIST_DIR and embeds it. A UI that does not build fails the build: the
# program has no page without it.
# In: UI_DIR DIST_DIR DEPLOYMENT NODE NPM EMBED_SCRIPT OUT
if(NOT NPM)
  message(FATAL_ERROR "npm is needed to build the web UI in ${UI_DIR}")
endif()
# npm ci only when the lock file is newer than the installed tree: it wipes node_modules.
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json" OR
   "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}\n${log}")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "QLM_DEPLOYMENT=${DEPLOYMENT}" "QLM_UI_OUT_DIR=${DIST_DIR}"
                        "${NPM}" run build
                WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0 OR NOT EXISTS "${DIST_DIR}/index.html")
  message(FATAL_ERROR "The web UI did not build\n${log}")
endif()
execute_process(COMMAND "${NODE}" "${EMBED_SCRIPT}" ui "${DIST_DIR}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding ${DIST_DIR} failed")
endif()
