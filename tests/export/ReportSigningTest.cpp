// The signed export report: the profile's key, the report's fields and its
// canonical bytes, and the verifier against every kind of tampering.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "player/export/ExportReport.h"
#include "player/export/ReportSigning.h"
#include "player/export/ReportVerifier.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using fixtures::CTempDir;
using nlohmann::json;

constexpr uint32_t kT10 = 1765188000;  // 2025-12-08 10:00:00

// The key of the first Ed25519 test vector of RFC 8032, as a key file.
constexpr const char* kRfcKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kRfcPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kRfcFingerprint = "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9";

std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The first occurrence of `from` in the file replaced by `to`.
void Replace(const fs::path& p, const std::string& from, const std::string& to)
{
    std::string text = Read(p);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    Write(p, text);
}

void FlipByte(const fs::path& p, size_t at)
{
    std::string text = Read(p);
    ASSERT_LT(at, text.size());
    text[at] = char(text[at] ^ 0x01);
    Write(p, text);
}

class ReportTest : public testing::Test {
protected:
    // The RFC key as a profile's key, and one signed export of two files
    // made with it, which each case copies before it changes anything.
    static void SetUpTestSuite()
    {
        s_dir = new CTempDir("report");
        const fs::path keyFile = s_dir->Path() / "rfc" / "ReportSigning.pem";
        fs::create_directories(keyFile.parent_path());
        Write(keyFile, kRfcKeyPem);
        s_key = new CSigningKey;
        std::string error;
        ASSERT_TRUE(s_key->LoadOrCreate(keyFile, &error)) << error;

        const fs::path made = s_dir->Path() / "made";
        fs::create_directories(made);
        Write(s_dir->Path() / "source.ifv", "recording");
        Write(made / "AV1_100000_100004_T0C0_100000.mp4", std::string(1000, 'v'));
        Write(made / "AV2_100000_100004_T0C0_100000.mp4", "second channel");
        CExportReport report;
        report.AddSource(s_dir->Path() / "source.ifv", true);
        report.SetSpan(kT10, kT10 + 4);
        report.SetFormat("mp4");
        report.AddChannel(1);
        report.AddChannel(2);
        report.AddFrames({125, 0, 5});
        WrittenSpan span;
        span.Add(uint64_t(kT10) * 1000 + 960);
        span.Add(uint64_t(kT10) * 1000 + 4960);
        report.AddFile(made / "AV1_100000_100004_T0C0_100000.mp4", span);
        report.AddFile(made / "AV2_100000_100004_T0C0_100000.mp4");
        report.SetCaseUtcOffset(480);
        report.SetWrittenAt(1767225600);  // 2026-01-01 00:00:00 UTC
        ASSERT_EQ(report.Save(*s_key, &error), made / "AV1_100000_100004_T0C0_100000.report.json") << error;
        ASSERT_EQ(report.PublicKeyFile(), made / "AV1_100000_100004_T0C0_100000.report.pub");
    }
    static void TearDownTestSuite()
    {
        delete s_key;
        delete s_dir;
    }

    static fs::path Made() { return s_dir->Path() / "made"; }
    static fs::path Report(const fs::path& folder) { return folder / "AV1_100000_100004_T0C0_100000.report.json"; }
    static fs::path File1(const fs::path& folder) { return folder / "AV1_100000_100004_T0C0_100000.mp4"; }
    static fs::path File2(const fs::path& folder) { return folder / "AV2_100000_100004_T0C0_100000.mp4"; }
    // A copy of the made export in a folder of its own.
    static fs::path Copy(const std::string& name)
    {
        const fs::path to = s_dir->Path() / name;
        fs::copy(Made(), to, fs::copy_options::recursive);
        return to;
    }

    static CTempDir* s_dir;
    static CSigningKey* s_key;
};
CTempDir* ReportTest::s_dir = nullptr;
CSigningKey* ReportTest::s_key = nullptr;

TEST_F(ReportTest, AKnownKeySignsAsTheStandardSays)
{
    EXPECT_EQ(HexOf(s_key->PublicKey()), kRfcPublicHex);
    EXPECT_EQ(s_key->Fingerprint(), kRfcFingerprint);
    const auto signature = s_key->Sign("");
    ASSERT_TRUE(signature);
    EXPECT_EQ(HexOf(*signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
              "d25bf5f0595bbe24655141438e7a100b");
    const auto signed_ = s_key->Sign("report bytes");
    ASSERT_TRUE(signed_);
    EXPECT_TRUE(VerifyEd25519(s_key->PublicKey(), "report bytes", *signed_));
    EXPECT_FALSE(VerifyEd25519(s_key->PublicKey(), "report bytez", *signed_));
    Ed25519Signature bent = *signed_;
    bent[10] ^= 0x40;
    EXPECT_FALSE(VerifyEd25519(s_key->PublicKey(), "report bytes", bent));
    EXPECT_EQ(PublicKeyPem(s_key->PublicKey()),
              "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
              "-----END PUBLIC KEY-----\n");
    EXPECT_EQ(ParsePublicKeyPem(PublicKeyPem(s_key->PublicKey())), s_key->PublicKey());
    EXPECT_FALSE(ParsePublicKeyPem(kRfcKeyPem)) << "a private key is no public key";
}

TEST_F(ReportTest, TheFirstExportMakesTheKeyPrivateAndLaterOnesReadIt)
{
    const fs::path file = s_dir->Path() / "profile" / "Keys" / "ReportSigning.pem";
    CSigningKey made, again;
    std::string error;
    ASSERT_TRUE(made.LoadOrCreate(file, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the private key is its owner's alone";
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Read(file).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    ASSERT_TRUE(again.LoadOrCreate(file, &error)) << error;
    EXPECT_EQ(again.PublicKey(), made.PublicKey()) << "one key per profile";
    EXPECT_NE(made.PublicKey(), s_key->PublicKey());
    EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file) << "no temporary file left beside it";

    // A file that holds no key is refused and left as it was.
    const fs::path broken = s_dir->Path() / "broken.pem";
    Write(broken, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    CSigningKey none;
    EXPECT_FALSE(none.LoadOrCreate(broken, &error));
    EXPECT_EQ(error, "holds no Ed25519 private key");
    EXPECT_EQ(Read(broken), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    EXPECT_FALSE(none.Sign("x"));
    EXPECT_FALSE(none.LoadOrCreate(s_dir->Path(), &error)) << "a folder where the key should be";
}

TEST_F(ReportTest, HashesOfBytesAndOfRegularFilesOnly)
{
    EXPECT_EQ(HexOf(Sha256Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(FileSha256(File2(Made())), "27cb38038743f3bf5881f4941f5a6fe8d4aaa862a38a7568a6c6ba4901f1a3ac");
    std::string error;
    const fs::path fifo = s_dir->Path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(FileSha256Digest(fifo, &error)) << "a pipe would never end";
    EXPECT_EQ(error, "not a regular file");
    EXPECT_EQ(FileSha256(s_dir->Path() / "none"), "");
    uint8_t two[2];
    EXPECT_TRUE(ParseHex("0aFf", two, 2));
    EXPECT_EQ(HexOf(two, 2), "0aff");
    EXPECT_FALSE(ParseHex("0aF", two, 2));
    EXPECT_FALSE(ParseHex("0aFg", two, 2));
}

TEST_F(ReportTest, CanonicalBytesOfALiteralReport)
{
    const std::string text =
        "{\n  \"signature\": \"00\",\n  \"b\": [2, -1, true, null],\n  \"a\": {\"z\": \"\\u00e9\\n\\u0001/\", "
        "\"A\": \"\\\"q\\\\\"},\n  \"files\": []\n}\n";
    const auto canonical = CanonicalReportBytes(text);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(*canonical,
              "{\"a\":{\"A\":\"\\\"q\\\\\",\"z\":\"\xC3\xA9\\n\\u0001/\"},\"b\":[2,-1,true,null],\"files\":[]}");
}

TEST_F(ReportTest, ReportFieldsAsWritten)
{
    const json r = json::parse(Read(Report(Made())));
    EXPECT_EQ(r["kind"], "velmor export report");
    EXPECT_EQ(r["version"], 2);
    EXPECT_EQ(r["program"]["name"], "velmor");
    EXPECT_TRUE(std::regex_match(r["program"]["version"].get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_EQ(r["written_utc"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(r["time"], json::parse(R"({"clock":"recorder wall clock, no time zone","shifted":false,
        "utc_offset":"+08:00","from_utc":"2025-12-08T02:00:00Z","to_utc":"2025-12-08T02:00:04Z",
        "statement":"Recorder times in this report are the recorder's wall clock as recorded, without a time zone; none of them is shifted. For this case the user declared that clock to run at UTC+08:00: a recorder time minus +08:00 is UTC, as from_utc and to_utc state for the span."})"));
    ASSERT_EQ(r["sources"].size(), 1u);
    EXPECT_EQ(r["sources"][0]["path"], (s_dir->Path() / "source.ifv").string());
    EXPECT_EQ(r["sources"][0]["bytes"], 9);
    EXPECT_EQ(r["sources"][0]["sha256"], "3ebb153fb24e4411400e94a9a92b0ec458c3a8473e51e03cd37d4a34c99dfda6");
    EXPECT_EQ(r["sources"][0]["modified_utc"].get<std::string>().size(), 20u);
    EXPECT_EQ(r["from"], kT10);
    EXPECT_EQ(r["to_text"], "2025-12-08 10:00:04");
    EXPECT_EQ(r["channels"], json::array({1, 2}));
    EXPECT_EQ(r["frames"], json::parse(R"({"video":125,"audio":0,"info":5})"));
    EXPECT_EQ(r["files"], json::parse(R"([
        {"path":"AV1_100000_100004_T0C0_100000.mp4","bytes":1000,
         "sha256":"dfacc21aae3e1d2f6e8bf85ed6dfc9b80ce7d642836a2745387d2aa853799bb5",
         "span_written":{"first_ms":1765188000960,"last_ms":1765188004960,
                         "first_text":"2025-12-08 10:00:00","last_text":"2025-12-08 10:00:04"}},
        {"path":"AV2_100000_100004_T0C0_100000.mp4","bytes":14,
         "sha256":"27cb38038743f3bf5881f4941f5a6fe8d4aaa862a38a7568a6c6ba4901f1a3ac","span_written":null}])"));
    EXPECT_EQ(r["signing"], json::parse(std::string(R"({"algorithm":"Ed25519","public_key":")") + kRfcPublicHex +
                                        R"(","key_fingerprint":")" + kRfcFingerprint +
                                        R"(","public_key_file":"AV1_100000_100004_T0C0_100000.report.pub"})"));
    EXPECT_EQ(Read(Made() / "AV1_100000_100004_T0C0_100000.report.pub"), PublicKeyPem(s_key->PublicKey()));

    // The signature covers the canonical bytes: those of the value without it.
    json unsigned_ = r;
    unsigned_.erase("signature");
    EXPECT_EQ(CanonicalReportBytes(Read(Report(Made()))), unsigned_.dump());
    Ed25519Signature signature{};
    ASSERT_TRUE(ParseHex(r["signature"].get<std::string>(), signature.data(), signature.size()));
    EXPECT_TRUE(VerifyEd25519(s_key->PublicKey(), unsigned_.dump(), signature));
    EXPECT_EQ(r.size(), 16u) << "no member beyond those documented";
}

TEST_F(ReportTest, TheTimeStatementWithoutAnOffsetSaysItIsUnknown)
{
    EXPECT_EQ(TimeStatement(std::nullopt),
              "Recorder times in this report are the recorder's wall clock as recorded, without a time zone; none "
              "of them is shifted. The offset of that clock from UTC is unknown: none was declared for this case.");
    const fs::path dir = s_dir->Path() / "no-offset";
    fs::create_directories(dir);
    Write(dir / "a.ifv", "a");
    CExportReport report;
    report.AddFile(dir / "a.ifv");
    std::string error;
    const json r = json::parse(Read(report.Save(*s_key, &error)));
    EXPECT_EQ(r["time"]["utc_offset"], nullptr);
    EXPECT_EQ(r["time"]["from_utc"], nullptr);
    EXPECT_EQ(r["time"]["statement"], TimeStatement(std::nullopt));
    EXPECT_EQ(report.Save(*s_key, &error), dir / "a.report_2.json") << "a second report never replaces the first";
    EXPECT_EQ(report.PublicKeyFile(), dir / "a.report_2.pub");
    EXPECT_TRUE(CExportReport().Save(*s_key, &error).empty());
    EXPECT_EQ(error, "nothing was exported");
}

// A report of before signing: absolute paths, sources as a list of paths.
std::string OldReport(const fs::path& file, const std::string& sha256)
{
    return "{\n  \"sources\": [\n    \"/media/disk\"\n  ],\n  \"from\": 1765188000,\n  \"from_text\": "
           "\"2025-12-08 10:00:00\",\n  \"to\": 1765188004,\n  \"to_text\": \"2025-12-08 10:00:04\",\n  \"format\": "
           "\"mp4\",\n  \"channels\": [\n    1\n  ],\n  \"frames\": {\n    \"video\": 125,\n    \"audio\": 0,\n    "
           "\"info\": 0\n  },\n  \"files\": [\n    {\n      \"path\": \"" +
           file.string() + "\",\n      \"bytes\": 1000,\n      \"sha256\": \"" + sha256 + "\"\n    }\n  ]\n}\n";
}

TEST_F(ReportTest, VerifyNamesWhatDiffers)
{
    const std::string sha1 = FileSha256(File1(Made()));
    struct Row {
        const char* name;
        std::function<void(const fs::path& dir)> change;
        bool ok;
        ESignatureCheck signature;
        bool file1Size, file1Sha;
        const char* finding;  // the first finding's words, empty: none
    };
    const Row rows[] = {
        {"intact", [](const fs::path&) {}, true, ESignatureCheck::kValid, true, true, ""},
        {"a byte of a file", [](const fs::path& d) { FlipByte(File1(d), 500); }, false, ESignatureCheck::kValid,
         true, false, "SHA-256 differs from the report's"},
        {"a file grown", [](const fs::path& d) { std::ofstream(File1(d), std::ios::app) << "x"; }, false,
         ESignatureCheck::kValid, false, false, "size differs: the report says 1000 bytes, the file has 1001"},
        {"a file missing", [](const fs::path& d) { fs::remove(File1(d)); }, false, ESignatureCheck::kValid, false,
         false, "missing"},
        {"a byte of the report", [](const fs::path& d) { Replace(Report(d), "\"mp4\"", "\"mp5\""); }, false,
         ESignatureCheck::kInvalid, true, true,
         "signature: does not match the report: the report or its signature was changed"},
        {"a listed hash in the report",
         [&](const fs::path& d) { Replace(Report(d), sha1, std::string(64, '0')); }, false,
         ESignatureCheck::kInvalid, true, false, "SHA-256 differs from the report's"},
        {"white space of the report", [](const fs::path& d) { Replace(Report(d), "\n  \"format\"", "\n   \"format\""); },
         false, ESignatureCheck::kInvalid, true, true,
         "the report was changed: its text is not laid out as it was signed"},
        {"a byte of the signature",
         [](const fs::path& d) {
             // Another hex digit: the signature still reads as one, and is wrong.
             std::string text = Read(Report(d));
             char& digit = text[text.find("\"signature\": \"") + 20];
             digit = digit == '0' ? '1' : '0';
             Write(Report(d), text);
         },
         false, ESignatureCheck::kInvalid, true, true,
         "signature: does not match the report: the report or its signature was changed"},
        {"the signature removed", [](const fs::path& d) { Replace(Report(d), ",\n  \"signature\"", ",\n  \"x\""); },
         false, ESignatureCheck::kInvalid, true, true, "signature: missing"},
        {"another key beside it",
         [](const fs::path& d) {
             Ed25519PublicKey other{};
             other[0] = 1;
             Write(d / "AV1_100000_100004_T0C0_100000.report.pub", PublicKeyPem(other));
         },
         false, ESignatureCheck::kValid, true, true, "holds another key than the report names"},
        {"an old unsigned report", [&](const fs::path& d) { Write(Report(d), OldReport(File1(Made()), sha1)); }, true,
         ESignatureCheck::kUnsigned, true, true, ""},
        {"an old report, a file changed",
         [&](const fs::path& d) { Write(Report(d), OldReport(File1(d), std::string(64, 'a'))); }, false,
         ESignatureCheck::kUnsigned, true, false, "SHA-256 differs from the report's"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path dir = Copy("verify" + std::to_string(n++));
        row.change(dir);
        const ReportCheck check = VerifyReport(Report(dir));
        ASSERT_TRUE(check.readable) << check.error;
        EXPECT_EQ(check.ok, row.ok);
        EXPECT_EQ(check.signature, row.signature);
        ASSERT_FALSE(check.files.empty());
        EXPECT_EQ(check.files[0].sizeOk, row.file1Size);
        EXPECT_EQ(check.files[0].sha256Ok, row.file1Sha);
        if (*row.finding) {
            ASSERT_FALSE(check.findings.empty());
            EXPECT_EQ(check.findings[0].what, row.finding);
        } else {
            EXPECT_TRUE(check.findings.empty()) << check.findings[0].subject << ": " << check.findings[0].what;
        }
        EXPECT_EQ(check.keyFingerprint, row.signature == ESignatureCheck::kUnsigned ? "" : kRfcFingerprint);
    }
}

TEST_F(ReportTest, AnExportMovedWholeStillVerifiesAndTheDocumentIsAsTheCommandLineSays)
{
    const fs::path moved = Copy("moved");
    ReportCheck check = VerifyReport(Report(moved));
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.files[1].path, File2(moved));
    EXPECT_EQ(ReportCheckJson(check), "{\"ok\":true,\"signature\":\"valid\",\"key\":\"" + std::string(kRfcFingerprint) +
                                          "\",\"files\":[{\"path\":\"" + File1(moved).string() +
                                          "\",\"size_ok\":true,\"sha256_ok\":true},{\"path\":\"" +
                                          File2(moved).string() + "\",\"size_ok\":true,\"sha256_ok\":true}]}");
    // An old report's absolute path that is gone is looked for beside the report.
    Write(Report(moved), OldReport("/gone/AV1_100000_100004_T0C0_100000.mp4", FileSha256(File1(moved))));
    check = VerifyReport(Report(moved));
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.files[0].path, File1(moved));
    EXPECT_EQ(ReportCheckJson(check).substr(0, 50), "{\"ok\":true,\"signature\":\"unsigned\",\"key\":null,\"file");
}

TEST_F(ReportTest, HostileReportsAreRefusedWithAReason)
{
    const fs::path dir = s_dir->Path() / "hostile";
    fs::create_directories(dir);
    struct Row {
        std::string text;
        const char* error;
    };
    const Row rows[] = {
        {"", "not JSON (at byte 1)"},
        {"{\"files\": [", "not JSON (at byte 12)"},
        {"[1, 2]", "not a report: not a JSON object"},
        {"{\"files\": {}}", "not a report: it lists no files"},
        {"{\"files\": [{\"path\": \"a\", \"bytes\": 1.5, \"sha256\": \"\"}]}",
         "not a report: holds a number that is not an integer"},
        {"{\"files\": [{\"path\": \"a\", \"bytes\": -1, \"sha256\": \"\"}]}",
         "not a report: file 1 lacks its path, size or SHA-256"},
        {"{\"files\": [{\"path\": \"\", \"bytes\": 1, \"sha256\": \"\"}]}",
         "not a report: file 1 lacks its path, size or SHA-256"},
        {"{\"files\": [{\"path\": \"a.mp4\\u0000.txt\", \"bytes\": 1, \"sha256\": \"\"}]}",
         "not a report: file 1 lacks its path, size or SHA-256"},
        {"{\"files\": [], \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         "not a report: nested deeper than a report ever is"},
        {"{\"files\": [], \"x\": \"\xC3\x28\"}", "not JSON (at byte 22)"},
        {"{\"files\": [], \"x\": 18446744073709551616}", "not a report: holds a number that is not an integer"},
        {"{\"files\": [], \"x\": 44E4444444444}", "not a report: holds a number that is not an integer"},
    };
    for (const Row& row : rows) {
        Write(dir / "r.json", row.text);
        const ReportCheck check = VerifyReport(dir / "r.json");
        EXPECT_FALSE(check.readable) << row.error;
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.error, row.error);
    }
    EXPECT_EQ(VerifyReport(dir / "none.json").error, "No such file or directory");
    EXPECT_EQ(VerifyReport(dir).error, "not a regular file");

    // Signed-form members that are not what they claim make the signature invalid.
    const std::string signedForm =
        "{\"version\": 2, \"files\": [], \"signing\": {\"algorithm\": \"RSA\", \"public_key\": \"00\"}, "
        "\"signature\": 5}";
    const auto parsed = ParseReportText(signedForm);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->problems, (std::vector<std::string>{"it names no signature algorithm this program checks",
                                                          "its public key is not 32 bytes of hex",
                                                          "it states no key fingerprint",
                                                          "the signature is not 64 bytes of hex"}));
    Write(dir / "r.json", signedForm);
    const ReportCheck check = VerifyReport(dir / "r.json");
    EXPECT_TRUE(check.readable);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.signature, ESignatureCheck::kInvalid);
    EXPECT_EQ(check.findings.size(), 4u);
}

}  // namespace
}  // namespace velmor
