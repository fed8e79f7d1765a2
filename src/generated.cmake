# Sources generated at build time. Included by src/CMakeLists.txt with
# OX_GENERATED_DIR set and the layer libraries defined; each generated source
# goes to the library of the folder it is generated for.

# ox_embed_file(<document> <symbol>): builds the document into the library of
# its folder as orvex::embedded::<symbol> and <symbol>Size.
function(ox_embed_file document symbol)
  file(RELATIVE_PATH _rel ${CMAKE_CURRENT_SOURCE_DIR} ${document})
  get_filename_component(_folder ${_rel} DIRECTORY)
  ox_library_of(_library ${_folder})
  set(_out ${OX_GENERATED_DIR}/embedded_${symbol}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${document} -DOUTPUT=${_out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${document} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${document}"
    VERBATIM)
  target_sources(${_library} PRIVATE ${_out})
endfunction()

ox_embed_file(${CMAKE_CURRENT_SOURCE_DIR}/nodes/common/node_props.xml nodePropsXml)
ox_embed_file(${CMAKE_CURRENT_SOURCE_DIR}/modules/common/module_node_props.xml moduleNodePropsXml)

# The sequencer language's scanner and parser, generated from their flex and
# bison sources. The generated code is not ours to tidy: warnings that only
# its machinery raises are silenced on these two files alone.
find_package(BISON 3.8 REQUIRED)
find_package(FLEX 2.6 REQUIRED)
set(_ox_awg_gen ${OX_GENERATED_DIR}/oxAWG/oxAWGCompilerLib)
file(MAKE_DIRECTORY ${_ox_awg_gen})
set(_ox_awg_src ${CMAKE_CURRENT_SOURCE_DIR}/oxAWG/oxAWGCompilerLib)
bison_target(OxAwgParser ${_ox_awg_src}/Parser.y ${_ox_awg_gen}/Parser.cpp
  DEFINES_FILE ${_ox_awg_gen}/Parser.hpp COMPILE_FLAGS "-Wall")
flex_target(OxAwgScanner ${_ox_awg_src}/Scanner.l ${_ox_awg_gen}/Scanner.cpp)
ox_library_of(_ox_awg_library oxAWG/oxAWGCompilerLib)
target_sources(${_ox_awg_library} PRIVATE ${BISON_OxAwgParser_OUTPUTS} ${FLEX_OxAwgScanner_OUTPUTS})
# The generator's own fatal-error routine is replaced by one that throws.
set_source_files_properties(${FLEX_OxAwgScanner_OUTPUTS} PROPERTIES COMPILE_OPTIONS -Wno-unused-function)

# The Cap'n Proto session schema, compiled by capnp when the library is built.
# The kernels know the file as "orvex/session/session_protocol.capnp" (the
# generated code names it in its "unimplemented" answers), so capnp compiles a
# copy that lies under that name; the header is included as
# "orvex/session/session_protocol.capnp.h".
set(_ox_capnp_src ${CMAKE_CURRENT_BINARY_DIR}/capnp_schemas)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/io/protocol/capnp/session/session_protocol.capnp
  ${_ox_capnp_src}/orvex/session/session_protocol.capnp COPYONLY)
set(CAPNPC_SRC_PREFIX ${_ox_capnp_src})
set(CAPNPC_OUTPUT_DIR ${OX_GENERATED_DIR})
capnp_generate_cpp(_ox_session_srcs _ox_session_hdrs ${_ox_capnp_src}/orvex/session/session_protocol.capnp)
ox_library_of(_ox_capnp_library io/protocol/capnp/session)
target_sources(${_ox_capnp_library} PRIVATE ${_ox_session_srcs} ${_ox_session_hdrs})
