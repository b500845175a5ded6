// What the Codex login agent reads from its children: the runtime script's report, and the user
// manager's environment as `systemctl --user show-environment` lists it. A report that decodes is
// JSON to the strict reader; a variable of the listing that has one line reads back through
// getenv as the listing's parse has it.
#include "FuzzSupport.h"

#include "codex-login/VeltranoCodexLogin.h"
#include "platform/Errors.h"
#include "platform/JsonParser.h"
#include "platform/LaunchEnvironment.h"

#include <algorithm>

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::input(data, size);
    try {
        (void)VeltranoCodexLogin::PreparedRuntime::decode(bytes);
        FUZZ_EXPECT(parseStrictJson(bytes).isObject());
    } catch (const SystemError &) {
    }

    const QHash<QByteArray, QByteArray> variables = LaunchEnvironment::parse(bytes);
    const QList<QByteArray> lines = bytes.split('\n');
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        const QByteArray &name = it.key();
        FUZZ_EXPECT(!name.isEmpty() && !name.contains('=') && !name.contains('\n'));
        const QByteArray prefix = name + '=';
        const auto count = std::count_if(lines.cbegin(), lines.cend(), [&prefix](const QByteArray &line) {
            return line.startsWith(prefix);
        });
        // A name is asked for as text: one that is no UTF-8 cannot be asked for.
        const QString text = QString::fromUtf8(name);
        if (count != 1 || text.toUtf8() != name)
            continue;
        const QByteArray answer = LaunchEnvironment::output(LaunchEnvironment::getenv(text), bytes);
        FUZZ_EXPECT(answer == it.value() + '\n');
    }
    return 0;
}
