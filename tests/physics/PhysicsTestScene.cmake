# The physics scene shared by the physics tests and the world-step benchmark
# (included by both folders; whichever comes first defines it).
if(NOT TARGET racegame_physicsscene)
  add_library(racegame_physicsscene STATIC ${CMAKE_SOURCE_DIR}/tests/physics/PhysicsTestScene.cpp)
  target_include_directories(racegame_physicsscene PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(racegame_physicsscene PUBLIC racegame_physics)
endif()
