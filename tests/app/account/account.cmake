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
