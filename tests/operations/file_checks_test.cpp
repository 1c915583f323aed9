// What a command refuses to send, and where it refuses to write, before
// any unit is contacted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "operations/file_checks.h"
#include "tests/support/test_certs.h"

namespace talvor {
namespace {

namespace fs = std::filesystem;

byte_vector bytes_of(const std::string& s) { return byte_vector(s.begin(), s.end()); }

TEST(file_checks, content_of_each_kind)
{
    const test::issued cert = test::test_authority().issue(test::cert_options{"127.0.0.1"});
    const std::string der(cert.der.begin(), cert.der.end());
    struct {
        input_kind kind;
        std::string bytes;
        const char* problem; // empty: accepted
    } cases[] = {
        {input_kind::certificate, "", "empty"},
        {input_kind::certificate, cert.cert_pem, ""},
        {input_kind::certificate, der, ""},
        {input_kind::certificate, der + "x", "not a PEM or DER X.509 certificate"},
        {input_kind::certificate, "-----BEGIN CERTIFICATE-----\n", "not a PEM or DER X.509 certificate"},
        {input_kind::certificate, cert.key_pem, "not a PEM or DER X.509 certificate"},
        {input_kind::private_key, cert.key_pem, ""},
        {input_kind::private_key, cert.cert_pem, "not a PEM or DER private key"},
        {input_kind::private_key, "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n",
         "an encrypted private key: the units take keys without a passphrase"},
        {input_kind::private_key, std::string(300, '\x5a'), "not a PEM or DER private key"},
        {input_kind::ct_table, "a,1,2,3,4\n", ""},
        {input_kind::ct_table, "\xEF\xBB\xBF", "holds no CT types"},
        {input_kind::ct_table, "a,1,2\n", "not a CT type table: parsing failed at line 1"},
        {input_kind::configuration, R"({"version": 7})", ""},
        {input_kind::configuration, R"({"name": 7})", "not a configuration file (no JSON object with a format \"version\")"},
        {input_kind::customisation, "%ZTC", "not a customization file"},
        {input_kind::firmware, std::string(512, '\0'), "not a firmware image any unit takes"},
        {input_kind::address_list, "\xEF\xBB\xBF" "127.0.0.1 # the mark Notepad writes\n", ""},
        {input_kind::address_list, "# nothing but a comment\n", "holds no addresses"},
        {input_kind::address_list, "127.0.0.1\n10.0.0.x\n", "not an address list: error at line 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input_content_problem(bytes_of(c.bytes), c.kind), c.problem) << c.bytes.substr(0, 40);
}

TEST(file_checks, places_to_read_and_write)
{
    const fs::path dir = fs::temp_directory_path() / ("talvor-file-checks-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "big.cfg", std::ios::binary) << std::string(0x1000001, ' ');
    std::ofstream(dir / "kept.txt") << "kept";
    byte_vector bytes;
    EXPECT_EQ(input_file_problem(dir / "missing.cfg", input_kind::configuration, bytes), "not found");
    EXPECT_EQ(input_file_problem(dir / "folder", input_kind::configuration, bytes), "a folder, not a file");
    EXPECT_EQ(input_file_problem(dir / "big.cfg", input_kind::configuration, bytes), "larger than 16 MiB");

    EXPECT_EQ(output_file_problem(dir / "kept.txt"), "");
    EXPECT_EQ(output_file_problem(dir / "new.txt"), "");
    EXPECT_EQ(output_file_problem(dir / "folder"), "a folder, not a file");
    EXPECT_EQ(output_file_problem(dir / "none" / "r.txt"), "the folder " + (dir / "none").string() + " is missing");
    EXPECT_EQ(output_folder_problem(dir / "none"), "not found");
    EXPECT_EQ(output_folder_problem(dir / "kept.txt"), "not a folder");
    EXPECT_EQ(output_folder_problem(dir / "folder"), "");
    // The checks leave nothing behind and change nothing.
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    {
        // Closed before the folder goes: Windows removes no open file.
        std::ifstream kept(dir / "kept.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace talvor
