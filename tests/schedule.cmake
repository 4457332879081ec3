# Read by ctest after the discovered tests. First those that take longest, with their seconds
# on a 2-core machine, so that ctest starts them first instead of leaving one to run alone at
# the end (the fixtures' costs are in CMakeLists.txt). A name that a tree lacks (the
# sanitizers' has no package tests) is passed over.
set(longest_tests
    [=[HeldKey.EscapeLetGoAtAnyTimeAfterTheGameDoesNotQuit]=] 15
    [=[Renderers/ScaledSway.TheOutputShowsWhatDrawingEachFrameAnewShows/opengl  # GetParam() = "opengl"]=] 12
    [=[Renderers/ScaledSway.TheOutputShowsWhatDrawingEachFrameAnewShows/own_choice  # GetParam() = ""]=] 11
    [=[Debian13.EachShippedTreeComesBackFromEveryGame]=] 8
    [=[Packages.MadeAgainTheyAreTheSameBytes]=] 8
    [=[Kde.TheWindowComesBackWhereItWasUnderAStillPointer]=] 5
    [=[KdeVirtual.TheWindowComesBackWhereItWas]=] 5)
list(LENGTH longest_tests n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET longest_tests ${i} name)
  list(GET longest_tests ${j} seconds)
  set_tests_properties("${name}" PROPERTIES COST ${seconds})
endforeach()

# Then those that time the launcher against a bound that the fault they catch only just
# exceeds (a frame that waits for a 100 ms fsync, a lock held 300 ms; a key held in the game
# that the launcher must see down within sway's repeat delay of 600 ms): they count as three
# of ctest's slots, so that at most one other test runs beside them. Among three others on two
# cores a frame gap reached 130 ms, alone it stays under 30; and under the sanitizers a held
# Escape went unseen past the delay once.
# They go first: ctest starts a test only where its slots are free, so among tests of one slot
# they waited for the very end and then ran one after another, half a minute alone.
foreach(name
        Sway.EscapeHeldFromTheGameIntoTheMenuDoesNotQuit
        SharedSettings.TwoLaunchersLoseNoChangeAndNoFrameWaits
        SharedSettings.ThreeLaunchersLoseNoChangeAndNoFrameWaits
        SlowDisk.AHeldStepNeverWaitsForTheDiskAndEndsWithTheKey SlowDisk.AStepShowsAsSoonAsAMove)
  set_tests_properties(${name} PROPERTIES PROCESSORS 3 COST 100)
endforeach()
