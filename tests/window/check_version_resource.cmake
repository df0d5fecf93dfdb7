# Compiles the Windows version resource and checks the record and the manifest it holds.
#   cmake -DWINDRES=... -DRC=... -DOUT=... -P check_version_resource.cmake
execute_process(COMMAND ${WINDRES} -O res -i ${RC} -o ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres failed: ${err}")
endif()
file(READ ${OUT} hex HEX)

function(utf16_hex text out)
  string(HEX "${text}" ascii)
  string(REGEX REPLACE "(..)" "\\100" wide "${ascii}")
  set(${out} ${wide} PARENT_SCOPE)
endfunction()

# The fixed record: signature, structure version, then 1.1.0.1 as file and
# product version, each as two little-endian 32-bit words.
set(fixed "bd04effe" "00000100" "01000100" "01000000" "01000100" "01000000")
list(JOIN fixed "" fixed)
string(FIND "${hex}" "${fixed}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no fixed version 1.1.0.1 in the resource")
endif()

foreach(pair "FileVersion=1.01.0001" "ProductVersion=1.01.0001" "ProductName=VORTELAN.EXE"
             "InternalName=VORTELAN" "OriginalFilename=VORTELAN.exe"
             "LegalCopyright=Copyright (c) 2026 The VORTELAN developers")
  string(REPLACE "=" ";" kv ${pair})
  list(GET kv 0 key)
  list(GET kv 1 value)
  utf16_hex("${key}" key_hex)
  utf16_hex("${value}" value_hex)
  # The key, its terminator, padding to a 32-bit boundary, then the value.
  string(REGEX MATCH "${key_hex}0000(0000)?${value_hex}0000" found "${hex}")
  if(NOT found)
    message(FATAL_ERROR "${key} is not \"${value}\"")
  endif()
endforeach()

# English (United States), Unicode.
string(FIND "${hex}" "0904b004" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no translation 0x0409/1200")
endif()

# The application manifest beside it: per-monitor DPI awareness (v2), as Qt 6
# asks for, and Windows 10 and 11 among the supported systems.
foreach(text "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2<"
             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>")
  string(HEX "${text}" text_hex)
  string(FIND "${hex}" "${text_hex}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manifest lacks ${text}")
  endif()
endforeach()
