# Sources generated at build time. Included by src/CMakeLists.txt with
# OX_GENERATED_DIR set and the target oxapi_internal defined.

# ox_embed_file(<document> <symbol>): builds the document into the library as
# orvex::embedded::<symbol> and <symbol>Size.
function(ox_embed_file document symbol)
  set(_out ${OX_GENERATED_DIR}/embedded_${symbol}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${document} -DOUTPUT=${_out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${document} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${document}"
    VERBATIM)
  target_sources(oxapi_internal PRIVATE ${_out})
endfunction()

ox_embed_file(${CMAKE_CURRENT_SOURCE_DIR}/nodes/common/node_props.xml nodePropsXml)

# The Cap'n Proto session schema, compiled by capnp when the library is built;
# its header is included as "io/protocol/capnp/session/session_protocol.capnp.h".
set(CAPNPC_SRC_PREFIX ${CMAKE_CURRENT_SOURCE_DIR})
set(CAPNPC_OUTPUT_DIR ${OX_GENERATED_DIR})
capnp_generate_cpp(_ox_session_srcs _ox_session_hdrs
  ${CMAKE_CURRENT_SOURCE_DIR}/io/protocol/capnp/session/session_protocol.capnp)
target_sources(oxapi_internal PRIVATE ${_ox_session_srcs} ${_ox_session_hdrs})
