veltrano_add_test(tst_libsecret_store
  SOURCES secretstore/tst_libsecret_store.cpp
  LIBS platform)
