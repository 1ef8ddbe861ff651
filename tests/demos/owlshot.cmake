# owlshot end to end, not in the sanitizer builds: against the simulated
# camera through LD_PRELOAD (host only), and against the kernel's vivid
# driver in a VM (tools/vm/run-in-vm; status 77 = no VM can run here).
if(TARGET owlshot AND TARGET fakecam)
  perchkit_test(owlshot_test SOURCES owlshot_test.cpp HOST_ONLY LABELS e2e TIMEOUT 60)
  if(TARGET owlshot_test)
    add_dependencies(owlshot_test owlshot fakecam)
  endif()
endif()
# The cross build runs its own owlshot on the ARM kernel the same way; the
# test itself then runs on the host under the emulator.
if(TARGET owlshot)
  perchkit_test(owlshot_vivid_test SOURCES owlshot_vivid_test.cpp VM LABELS e2e TIMEOUT 300)
  add_dependencies(owlshot_vivid_test owlshot)
endif()
