veltrano_add_test(tst_account_records
  SOURCES tst_account_records.cpp
  LIBS account_types)

veltrano_add_test(tst_account_api
  SOURCES tst_account_api.cpp
  LIBS account_core account_test_support)

veltrano_add_test(tst_account_keychain
  SOURCES tst_account_keychain.cpp
  LIBS account_core account_test_support)

veltrano_add_test(tst_account_controller
  SOURCES tst_account_controller.cpp FakeAccountHost.cpp FakeAccountHost.h
  LIBS account_core account_test_support)

# The binding over the real host controller.
veltrano_add_test(tst_account_host_binding
  SOURCES tst_account_host_binding.cpp
  LIBS account_core)

# One pass against the session's real Secret Service; skipped without an unlocked keyring.
veltrano_add_test(tst_account_controller_keychain
  SOURCES tst_account_controller_keychain.cpp FakeAccountHost.cpp FakeAccountHost.h
  LIBS account_core account_test_support Qt6::DBus)
set_tests_properties(tst_account_controller_keychain PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP   :")
# The session's one Secret Service is shared with the platform's keychain test, which locks a collection.
set_tests_properties(tst_account_controller_keychain PROPERTIES RESOURCE_LOCK secret-service)
