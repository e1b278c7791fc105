// libFuzzer target for the backup reader: any bytes must give a record or an error text,
// never a crash, a hang or a leak; a record read must write and read back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/db/backup/reader.hpp"
#include "src/db/backup/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane::db::backup;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto read = read_backup(bytes);
    if (!read) return 0;
    auto text = write_backup(*read);
    if (!text) std::abort();  // the reader only lets valid UTF-8 through
    // The file form writes a kit that was not given as null, which reads back as given as none.
    if (!read->company_kit) read->company_kit.emplace(std::nullopt);
    auto again = read_backup(*text);
    if (!again || !(*again == *read)) std::abort();
    return 0;
}
