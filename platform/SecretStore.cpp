#include "SecretStore.h"

namespace veltrano {

SecretStore::~SecretStore() = default;

} // namespace veltrano
