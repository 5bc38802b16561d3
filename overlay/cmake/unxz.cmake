# Unpacks one .xz file: cmake -DXZ=... -DIN=file.xz -DOUT=file -P unxz.cmake
# Through a temporary file, so that a failed unpack leaves no half file that looks up to date.
execute_process(COMMAND "${XZ}" -dc "${IN}" OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "cannot unpack ${IN}: ${result}")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
