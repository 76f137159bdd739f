# lilv sees the four plug-ins as compressors with every port named and ranged
# as the tables say, the latency reported by its port, the key's inputs as
# side chains where there is a key, and the factory presets, and says nothing
# on standard error: the folder on LV2_PATH holds bundles only.
# Run with -DLV2INFO=... -DLV2_PATH=...
set(ENV{LV2_PATH} ${LV2_PATH})

function(expect text what)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "lv2info output lacks: ${what}")
  endif()
endfunction()

# One port's block of lv2info output, from "Port N:" to the next port.
function(port_block text index out)
  string(REGEX MATCH "Port ${index}:.*" rest "${text}")
  string(REGEX REPLACE "\n\tPort [0-9]+:.*" "" block "${rest}")
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

set(controls
  "deess|De-esser|Minimum:     20.000000|Maximum:     20000.000000|Default:     20.000000|port-props#logarithmic"
  "follower|Follower|Minimum:     0.000000|Maximum:     1.000000|Default:     1.000000"
  "threshold|Threshold|Minimum:     -64.000000|Maximum:     0.000000|Default:     0.000000"
  "ratio|Ratio|Minimum:     1.000000|Maximum:     25.000000|Default:     2.500000"
  "knee|Knee|Minimum:     17.373779|Maximum:     173.737793|Default:     34.665249|port-props#logarithmic"
  "attack|Attack|Minimum:     1.000000|Maximum:     5000.000000|Default:     400.000000|port-props#logarithmic"
  "release|Release|Minimum:     1.000000|Maximum:     15000.000000|Default:     2000.000000|port-props#logarithmic"
  "smoothing|Attack smoothing|Minimum:     0.000000|Maximum:     128.000000|Default:     0.000000"
  "makeup|Makeup|Minimum:     0.000000|Maximum:     127.000000|Default:     0.000000"
  "listen|Listen to detector|Minimum:     0.000000|Maximum:     1.000000|Default:     0.000000|lv2core#toggled"
  "enable|Enabled|Minimum:     0.000000|Maximum:     1.000000|Default:     1.000000|lv2core#toggled")

set(presets "Gentle vocal" "Vocal with de-esser" "Drum bus" "Bass" "Mix-bus glue" "Spoken word" "Peak catcher")

foreach(variant "urn:klarvex:lv2:mono|1|Klarvex Mono|0" "urn:klarvex:lv2:stereo|2|Klarvex Stereo|0"
                "urn:klarvex:lv2:mono-key|1|Klarvex Mono with key|1"
                "urn:klarvex:lv2:stereo-key|2|Klarvex Stereo with key|1")
  string(REPLACE "|" ";" fields "${variant}")
  list(GET fields 0 uri)
  list(GET fields 1 channels)
  list(GET fields 2 name)
  list(GET fields 3 keyed)
  execute_process(COMMAND ${LV2INFO} ${uri} OUTPUT_VARIABLE info ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lv2info ${uri} failed: ${status}")
  endif()
  if(NOT warnings STREQUAL "")
    message(SEND_ERROR "lv2info ${uri} printed on standard error:\n${warnings}")
  endif()
  expect("${info}" "Name:              ${name}")
  expect("${info}" "Class:             Compressor Plugin")
  foreach(preset IN LISTS presets)
    expect("${info}" "         ${preset}\n")
  endforeach()
  math(EXPR first_control "2 * ${channels}")
  set(index ${first_control})
  foreach(control IN LISTS controls)
    string(REPLACE "|" ";" expected "${control}")
    list(GET expected 0 symbol)
    list(GET expected 1 label)
    port_block("${info}" ${index} block)
    expect("${block}" "Symbol:      ${symbol}\n")
    expect("${block}" "Name:        ${label}\n")
    list(SUBLIST expected 2 -1 values)
    foreach(value IN LISTS values)
      expect("${block}" "${value}")
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  port_block("${info}" ${index} block)
  expect("${block}" "Symbol:      reduction")
  expect("${block}" "Maximum:     40.000000")
  foreach(level "input_level|Input level" "output_level|Output level")
    string(REPLACE "|" ";" expected "${level}")
    list(GET expected 0 symbol)
    list(GET expected 1 label)
    math(EXPR index "${index} + 1")
    port_block("${info}" ${index} block)
    expect("${block}" "Symbol:      ${symbol}\n")
    expect("${block}" "Name:        ${label}\n")
    expect("${block}" "Minimum:     -90.000000")
    expect("${block}" "Maximum:     20.000000")
  endforeach()
  # The key's inputs, side chains of the main inputs' layout.
  set(keys "")
  if(keyed)
    if(channels EQUAL 1)
      set(keys "key_in")
    else()
      set(keys "key_in_l" "key_in_r")
    endif()
  endif()
  foreach(symbol IN LISTS keys)
    math(EXPR index "${index} + 1")
    port_block("${info}" ${index} block)
    expect("${block}" "Symbol:      ${symbol}\n")
    expect("${block}" "lv2core#AudioPort")
    expect("${block}" "lv2core#isSideChain")
  endforeach()
  set(around "lookahead|Lookahead|Minimum:     0.000000|Maximum:     20.000000|Default:     0.000000"
             "mix|Mix|Minimum:     0.000000|Maximum:     100.000000|Default:     100.000000")
  if(keyed)
    list(PREPEND around "key|Key|Minimum:     0.000000|Maximum:     1.000000|Default:     0.000000|= \"External\"")
  endif()
  if(channels EQUAL 2)
    list(APPEND around "stereo_mode|Stereo mode|Maximum:     2.000000|Default:     0.000000|= \"MS\"")
  endif()
  foreach(control IN LISTS around)
    string(REPLACE "|" ";" expected "${control}")
    list(GET expected 0 symbol)
    list(GET expected 1 label)
    math(EXPR index "${index} + 1")
    port_block("${info}" ${index} block)
    expect("${block}" "Symbol:      ${symbol}\n")
    expect("${block}" "Name:        ${label}\n")
    list(SUBLIST expected 2 -1 values)
    foreach(value IN LISTS values)
      expect("${block}" "${value}")
    endforeach()
  endforeach()
  math(EXPR index "${index} + 1")
  expect("${info}" "Has latency:       yes, reported by port ${index}\n")
  port_block("${info}" ${index} block)
  expect("${block}" "Symbol:      latency\n")
  expect("${block}" "lv2core#reportsLatency")
  math(EXPR after "${index} + 1")
  string(FIND "${info}" "Port ${after}:" extra)
  if(NOT extra EQUAL -1)
    message(SEND_ERROR "${uri} has more ports than expected")
  endif()
endforeach()
