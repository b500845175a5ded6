veltrano_add_test(tst_libsecret_store
  SOURCES secretstore/tst_libsecret_store.cpp secretstore/SecretServiceWire.h
  LIBS platform)
# Without a Secret Service and an unlocked default keyring the test skips; CTest shows it skipped.
set_tests_properties(tst_libsecret_store PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP   :")
veltrano_add_test(tst_libsecret_results
  SOURCES secretstore/tst_libsecret_results.cpp secretstore/SecretServiceWire.h
  LIBS platform Qt6::DBus)
# It locks and unlocks a collection of the session's one Secret Service: alone on it.
set_tests_properties(tst_libsecret_store PROPERTIES RESOURCE_LOCK secret-service)
# Again over a Qt event loop without GLib, where the store runs GLib's main context itself.
add_test(NAME tst_libsecret_store_without_glib COMMAND tst_libsecret_store)
set_tests_properties(tst_libsecret_store_without_glib PROPERTIES
  ENVIRONMENT "QT_NO_GLIB=1;QT_QPA_PLATFORM=offscreen" TIMEOUT ${VELTRANO_TEST_TIMEOUT}
  SKIP_REGULAR_EXPRESSION "SKIP   :" RESOURCE_LOCK secret-service)
