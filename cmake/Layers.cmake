# The layers, lowest first, and what each may use: the Layout table of README.md in one place.
# Two checks read it: updb_check_layer_links() below, when configuring, and the include-rule test
# (tests/layering), which reads every #include of the layers' sources.
set(UPDB_LAYERS platform jet catalogue_db player engine ui app tools)
set(UPDB_LAYER_USES_platform "")
set(UPDB_LAYER_USES_jet platform)
set(UPDB_LAYER_USES_catalogue_db jet platform)
set(UPDB_LAYER_USES_player platform)
set(UPDB_LAYER_USES_engine catalogue_db player platform)
set(UPDB_LAYER_USES_ui engine catalogue_db player platform)
set(UPDB_LAYER_USES_app ui engine catalogue_db player jet platform)
# jet's interface hands out the file system, so the tools use platform/ directly.
set(UPDB_LAYER_USES_tools jet player platform)

# Headers a layer may not reach, not even through another header: the database engine sees the
# disk through platform/storage.h alone, never the whole file system.
set(UPDB_LAYER_KEEPS_OUT_jet platform/file_system.h)

# The test doubles: testing/LAYER/ stands in for pieces of LAYER and keeps LAYER's rule; only
# tests include and link them, never a layer.
set(UPDB_TESTING_DIR testing)

# The outside libraries whose headers only some layers include; the others must not reach them.
set(UPDB_LIBRARY_HEADERS_Qt "Q[A-Za-z]*" "Qt[A-Za-z]*/.*")
set(UPDB_LIBRARY_LAYERS_Qt ui app)
set(UPDB_LIBRARY_HEADERS_assimp "assimp/.*")
set(UPDB_LIBRARY_LAYERS_assimp player)
set(UPDB_LIBRARY_HEADERS_ICU "unicode/.*")
set(UPDB_LIBRARY_LAYERS_ICU platform)
set(UPDB_LIBRARY_HEADERS_png "png.h" "pngconf.h")
set(UPDB_LIBRARY_LAYERS_png engine)
set(UPDB_LIBRARY_HEADERS_RapidJSON "rapidjson/.*")
set(UPDB_LIBRARY_LAYERS_RapidJSON engine tools)
set(UPDB_LIBRARIES Qt assimp ICU png RapidJSON)

# The targets defined below dir and its subfolders.
function(updb_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    updb_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Stops the configuration when a layer's target links a layer it may not use, or a test double.
# Call after every layer folder and testing/ were added.
function(updb_check_layer_links)
  updb_targets_below(${CMAKE_SOURCE_DIR}/${UPDB_TESTING_DIR} doubles)
  foreach(layer ${UPDB_LAYERS})
    updb_targets_below(${CMAKE_SOURCE_DIR}/${layer} targets)
    set(targets_of_${layer} ${targets})
    foreach(t ${targets})
      set(layer_of_${t} ${layer})
    endforeach()
  endforeach()
  foreach(layer ${UPDB_LAYERS})
    foreach(t ${targets_of_${layer}})
      get_target_property(type ${t} TYPE)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${t} LINK_LIBRARIES)
      endif()
      get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
      foreach(dep ${links} ${interface})
        if(dep AND dep IN_LIST doubles)
          message(FATAL_ERROR "${t} (${layer}/) links ${dep}, a test double (${UPDB_TESTING_DIR}/); "
                              "only tests may link it")
        endif()
        if(dep AND DEFINED layer_of_${dep})
          set(to ${layer_of_${dep}})
          if(NOT to STREQUAL layer AND NOT to IN_LIST UPDB_LAYER_USES_${layer})
            message(FATAL_ERROR "${t} (${layer}/) links ${dep} (${to}/), which ${layer}/ may not use; "
                                "cmake/Layers.cmake lists what each layer may use")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# The include-rule arguments for tests/layering/check_includes.py: LAYER=USED,USED ...,
# LIBRARY:REGEX|REGEX=LAYER,LAYER ..., the test doubles' folder and the headers kept out of a layer.
function(updb_layer_rules out)
  set(rules "")
  foreach(layer ${UPDB_LAYERS})
    string(REPLACE ";" "," uses "${UPDB_LAYER_USES_${layer}}")
    list(APPEND rules "--layer=${layer}=${uses}")
    if(DEFINED UPDB_LAYER_KEEPS_OUT_${layer})
      string(REPLACE ";" "," kept_out "${UPDB_LAYER_KEEPS_OUT_${layer}}")
      list(APPEND rules "--keep-out=${layer}=${kept_out}")
    endif()
  endforeach()
  foreach(lib ${UPDB_LIBRARIES})
    string(REPLACE ";" "|" headers "${UPDB_LIBRARY_HEADERS_${lib}}")
    string(REPLACE ";" "," layers "${UPDB_LIBRARY_LAYERS_${lib}}")
    list(APPEND rules "--library=${lib}:${headers}=${layers}")
  endforeach()
  list(APPEND rules "--testing=${UPDB_TESTING_DIR}")
  set(${out} ${rules} PARENT_SCOPE)
endfunction()
