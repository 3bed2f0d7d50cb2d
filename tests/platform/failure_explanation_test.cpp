// Every explanation a failure record can give: it names each subject the record holds, leaves
// no empty place where one is missing, and shows no control character that came from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/failure_words.h"
#include "platform/inet/failure_words.h"
#include "platform/text/printable.h"
#include "platform/text/text_encoding.h"
#include "platform/windows/failure_record.h"
#include "platform/windows/last_error.h"

namespace {

using Cause = tarvik::files::FileCause;
using Kind = FailureRecord::Kind;
using NetworkCause = tarvik::inet::NetworkCause;

// A failure as the layer that failed knows it: the HTTP client's request, or the file tree's
// write.
struct Failure {
  // The kind decides which half Explained reads: network for kNetwork and kHttpStatus, file for
  // kFile. The other half keeps its defaults.
  Kind kind = Kind::kNetwork;
  tarvik::inet::NetworkFailure network;
  tarvik::files::FileFailure file;
};

// Escapes go by code point where the bytes decode and byte by byte where they don't: the pair c2
// 80 gives one \x80, while the overlong c0 af gives two escapes. A backslash passes through
// unchanged, so the result can't be turned back into the input.
TEST(PrintableText, ControlsAndBrokenBytesBecomeEscapesAndTheRestStays) {
  // Two spellings in the table matter. The row with a NUL passes its length, 3, because a plain
  // literal would end at the NUL. Literals such as "\x9b" "2J" are split because a hex escape
  // takes in each hex digit that follows and would swallow the 2.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Not Found", "Not Found"},
      {"", ""},
      {"Not\x1b]0;OWNED\x07\x1b[2J", "Not\\x1b]0;OWNED\\x07\\x1b[2J"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"del\x7f", "del\\x7f"},
      {"\x1f ", "\\x1f "},
      // C1 controls written as UTF-8, and the same codes as bare bytes, look alike.
      {"\xc2\x80\xc2\x9b\xc2\x9f", "\\x80\\x9b\\x9f"},
      {"\x9b" "2J", "\\x9b2J"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},          // an overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xc2\xa0 Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x9b\xb0", "\xc2\xa0 Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x9b\xb0"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvik::PrintableText(c.in), c.out) << c.in;
  }
}

// The record's parts that name something, each with what a full record gives it.
enum class Field {
  kHost,
  kPort,
  kProxyHost,
  kProxyPort,
  kSettingName,
  kSetting,
  kTarget,
  kReason,
  kPath,
  kHostPath,
  kMissingFolder,
  kTimeout,
};
// This list is kept by hand. A new Field has to be added here as well as to Blank, or the sweeps
// below will not try the record without it.
constexpr Field kFields[] = {Field::kHost,    Field::kPort,   Field::kProxyHost, Field::kProxyPort,
                             Field::kSettingName, Field::kSetting, Field::kTarget, Field::kReason,
                             Field::kPath,    Field::kHostPath, Field::kMissingFolder, Field::kTimeout};

// Resets one field to its missing value: an empty string, port 0 or a timeout of 0 ms. It edits
// the record in place, so callers pass a copy. Kind, cause and throughProxy are not Fields and
// stay as they were.
void Blank(Failure& record, Field field) {
  switch (field) {
    case Field::kHost: record.network.host.clear(); break;
    case Field::kPort: record.network.port = 0; break;
    case Field::kProxyHost: record.network.proxyHost.clear(); break;
    case Field::kProxyPort: record.network.proxyPort = 0; break;
    case Field::kSettingName: record.network.proxySettingName.clear(); break;
    case Field::kSetting: record.network.proxySetting.clear(); break;
    case Field::kTarget: record.network.redirectTarget.clear(); break;
    case Field::kReason: record.network.reason.clear(); break;
    case Field::kPath: record.network.path.clear(); break;
    case Field::kHostPath: record.file.hostPath.clear(); break;
    case Field::kMissingFolder: record.file.missingFolder.clear(); break;
    case Field::kTimeout: record.network.timeout = std::chrono::milliseconds(0); break;
  }
}

// A port shows only beside its host.
bool Shown(Field field, const std::vector<Field>& blanked) {
  // Answers whether a subject must still be named once the given fields are blanked.
  const auto isBlank = [&](Field f) { return std::find(blanked.begin(), blanked.end(), f) != blanked.end(); };
  if (isBlank(field)) return false;
  // With only kHost blanked the record still holds port 8080, yet ":8080" is no longer required,
  // since there is no host to put it beside.
  if (field == Field::kPort) return !isBlank(Field::kHost);
  if (field == Field::kProxyPort) return !isBlank(Field::kProxyHost);
  return true;
}

// Ties a piece of expected text to the field it comes from, so that the test can drop the
// expectation when that field is blanked.
struct Subject {
  Field field;
  std::string text;
};

struct ExplanationCase {
  const char* name;
  Failure record;
  // Passed to the explainer beside the record; for kHttpStatus it is the status itself, such as
  // 404.
  DWORD number;
  std::vector<Subject> subjects;  // what the full record's explanation must name
};

// Fills the server, the timeout and the redirect target whatever the cause, so an explanation has
// to choose what concerns it. The proxy fields are set only on request; reason and path stay empty
// here.
Failure Network(NetworkCause cause = NetworkCause::kOther, bool proxy = false) {
  Failure record;
  record.kind = Kind::kNetwork;
  record.network.host = "files.example";
  record.network.port = 8080;
  // The cases expect this as "0.3 seconds", so the explanation must keep the fraction: whole
  // seconds would turn 300 ms into 0.
  record.network.timeout = std::chrono::milliseconds(300);
  record.network.cause = cause;
  record.network.redirectTarget = "ftp://elsewhere.example/lto.dat";
  if (proxy) {
    record.network.throughProxy = true;
    record.network.proxyHost = "proxy.example";
    record.network.proxyPort = 3128;
    record.network.proxySettingName = "http_proxy";
    record.network.proxySetting = "http://proxy.example:3128";
  }
  return record;
}

// Starts from a network record because ExplainStatus reads the same struct, then changes the kind
// and adds what only a status answer has.
Failure Status(bool proxy = false) {
  Failure record = Network(NetworkCause::kOther, proxy);
  record.kind = Kind::kHttpStatus;
  // Deliberately not the standard phrase for the statuses used, so finding "404 Nothing Here"
  // proves that the words came from the record.
  record.network.reason = "Nothing Here";
  record.network.path = "/2day/latest/lto.dat";
  return record;
}

// Both paths are set for each cause, but only the two missing-folder causes are required to name
// the folder.
Failure File(Cause cause) {
  Failure record;
  record.kind = Kind::kFile;
  record.file.cause = cause;
  record.file.hostPath = "/media/card/Gpsct/lto.dat";
  record.file.missingFolder = "/media/card/Gpsct";
  return record;
}

// The ports are written with their colon, so a match shows the port in its place after a host and
// not the same digits elsewhere.
const Subject kServer{Field::kHost, "files.example"};
const Subject kServerPort{Field::kPort, ":8080"};
const Subject kProxy{Field::kProxyHost, "proxy.example"};
const Subject kProxyPort{Field::kProxyPort, ":3128"};

// Builds a new list on each call. Names such as "direct" repeat with different numbers, which is
// why the tests print the number beside the name.
std::vector<ExplanationCase> Cases() {
  std::vector<ExplanationCase> cases;
  // What the client spoke to: the server, or the proxy in its place.
  for (DWORD number : {12029u, 12030u, 12031u, 12152u, 12157u}) {
    cases.push_back({"direct", Network(), number, {kServer, kServerPort}});
    // The server is left out of the expected subjects here: with a proxy in use, the proxy is the
    // one that must be named.
    cases.push_back({"proxy", Network(NetworkCause::kOther, true), number, {kProxy, kProxyPort}});
  }
  cases.push_back({"time-out", Network(), 12002, {kServer, kServerPort, {Field::kTimeout, "0.3 seconds"}}});
  cases.push_back({"proxy time-out", Network(NetworkCause::kOther, true), 12002,
                   {kProxy, kProxyPort, {Field::kTimeout, "0.3 seconds"}}});
  // Only the host is required for this number, without its port.
  cases.push_back({"name", Network(), 12007, {kServer}});
  cases.push_back({"proxy name", Network(NetworkCause::kOther, true), 12007, {kProxy}});
  // What the server sent: the server, and the proxy that carried it.
  for (DWORD number : {12037u, 12038u, 12044u, 12045u, 12156u, 12175u}) {
    cases.push_back({"direct", Network(), number, {kServer, kServerPort}});
    cases.push_back({"origin", Network(NetworkCause::kOther, true), number, {kServer, kServerPort, kProxy, kProxyPort}});
  }
  const Subject target{Field::kTarget, "ftp://elsewhere.example/lto.dat"};
  // The first loop also has 12152 through a proxy, but with kOther, and requires the proxy alone.
  // With kWebPage the server must be named too, so the cause changes the words for one and the
  // same number.
  cases.push_back({"web page", Network(NetworkCause::kWebPage, true), 12152,
                   {kServer, kServerPort, kProxy, kProxyPort}});
  cases.push_back({"too many redirects", Network(NetworkCause::kTooManyRedirects, true), 12156,
                   {kServer, kServerPort, kProxy, kProxyPort}});
  cases.push_back({"redirect scheme", Network(NetworkCause::kRedirectScheme), 12156, {kServer, kServerPort, target}});
  cases.push_back({"redirect scheme, proxy", Network(NetworkCause::kRedirectScheme, true), 12156,
                   {kServer, kServerPort, kProxy, kProxyPort, target}});
  cases.push_back({"redirect invalid", Network(NetworkCause::kRedirectInvalid), 12156, {kServer, kServerPort, target}});
  cases.push_back({"redirect insecure", Network(NetworkCause::kRedirectInsecure), 12156, {kServer, kServerPort, target}});
  // The word "setting" is part of the expected text, so the variable's name must appear introduced
  // as a setting.
  const std::vector<Subject> setting = {{Field::kSettingName, "setting http_proxy"}, {Field::kSetting, "http://proxy.example:3128"}};
  for (NetworkCause cause : {NetworkCause::kProxyNoHost, NetworkCause::kProxyBadName, NetworkCause::kProxyBadPort,
                             NetworkCause::kProxyUnknownKind}) {
    // The number is the same 12007 as in the "name" cases; here the cause must turn the
    // explanation towards the setting and its value.
    cases.push_back({"proxy setting", Network(cause, true), 12007, setting});
  }
  cases.push_back({"status", Status(), 404,
                   {kServer, kServerPort, {Field::kReason, "404 Nothing Here"}, {Field::kPath, " for /2day/latest/lto.dat"}}});
  cases.push_back({"status, proxy", Status(true), 500,
                   {kServer, kServerPort, {Field::kReason, "500 Nothing Here"}, {Field::kPath, "/2day/latest/lto.dat"}}});
  // The number stays 5 throughout, so what varies between these cases is the cause alone.
  for (Cause cause : {Cause::kOther, Cause::kReadOnly, Cause::kLink, Cause::kIsFolder, Cause::kDiskFull}) {
    cases.push_back({"file", File(cause), 5, {{Field::kHostPath, "/media/card/Gpsct/lto.dat"}}});
  }
  for (Cause cause : {Cause::kMissingRoot, Cause::kMissingFolder}) {
    // The folder is the beginning of the file's path, so a search for "/media/card/Gpsct" alone
    // would succeed even if the folder were never named. The colon and the word "does" tell the
    // two mentions apart.
    cases.push_back({"missing", File(cause), 3,
                     {{Field::kHostPath, "/media/card/Gpsct/lto.dat:"}, {Field::kMissingFolder, "/media/card/Gpsct does"}}});
  }
  return cases;
}

// A place where a subject belongs but none stands: a doubled or stray blank, an empty pair of
// quotes or brackets, a setting without its value.
std::string EmptySlotIn(const std::string& text) {
  // An empty text has no front or back to look at, and it counts as having no empty place. Callers
  // that need an explanation check for that separately.
  if (text.empty()) return "";
  if (text.front() == ' ' || text.back() == ' ') return "a blank at an end";
  // Each entry is what a sentence leaves behind when a value drops out: a lost host before a port
  // gives " :", and a port of 0 gives ":0" followed by a blank or punctuation.
  for (const char* slot : {"  ", " ,", " .", " ;", " :", " )", "( ", "()", "[]", "\"\"", "= ", " =", ":0 ", ":0)",
                           ":0.", ":0;", ":0,"}) {
    // The slot is returned in quotes so that its blanks can be seen in the failure message.
    if (text.find(slot) != std::string::npos) return std::string("\"") + slot + "\"";
  }
  return "";
}

// The explanation that the layer that failed writes into its record.
std::string Explained(DWORD number, const Failure& record) {
  switch (record.kind) {
    case Kind::kNetwork: return tarvik::inet::ExplainNetworkFailure(number, record.network);
    case Kind::kHttpStatus: return tarvik::inet::ExplainStatus(number, record.network);
    case Kind::kFile: return tarvik::files::ExplainFileFailure(number, record.file);
  }
  // Reached only if kind holds none of the three values above.
  return "";
}

TEST(FailureExplanation, EachSubjectIsNamedAndNoneLeavesAnEmptyPlace) {
  for (const ExplanationCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number));
    const std::string full = Explained(c.number, c.record);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(EmptySlotIn(full), "") << full;
    for (const Subject& subject : c.subjects) EXPECT_NE(full.find(subject.text), std::string::npos) << full;

    // Each subject missing on its own, and all of them at once.
    std::vector<std::vector<Field>> blankings;
    // Twelve blankings of one field each, then one of all twelve. Many touch a field the case
    // doesn't use, such as kHostPath in a network record, and then each subject must still be
    // named.
    for (Field field : kFields) blankings.push_back({field});
    blankings.emplace_back(std::begin(kFields), std::end(kFields));
    for (const std::vector<Field>& blanked : blankings) {
      // A fresh copy for each blanking, so that fields emptied in one round are back in the next.
      Failure record = c.record;
      for (Field field : blanked) Blank(record, field);
      const std::string text = Explained(c.number, record);
      SCOPED_TRACE(text);
      // Even with all fields blanked there must be an explanation, only a more general one. No
      // subject is required then, so this and the empty-place check are what remains.
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(EmptySlotIn(text), "");
      for (const Subject& subject : c.subjects) {
        if (Shown(subject.field, blanked)) {
          EXPECT_NE(text.find(subject.text), std::string::npos) << subject.text;
        }
      }
    }
  }
}

// Whatever number comes with a record, the explanation has no empty place either.
TEST(FailureExplanation, NoNumberGivesAnEmptyPlaceWithAnEmptyRecord) {
  // The ranges overlap on 100 to 199, and each number meets records of each kind, including
  // numbers that make no sense for that kind.
  std::vector<DWORD> numbers;
  for (DWORD n = 0; n < 200; ++n) numbers.push_back(n);
  for (DWORD n = 12000; n < 12200; ++n) numbers.push_back(n);
  for (DWORD n = 100; n < 600; ++n) numbers.push_back(n);
  std::size_t explained = 0;
  for (const ExplanationCase& c : Cases()) {
    Failure record = c.record;
    // Cause, kind and throughProxy survive, so the explainer still takes the special wording of
    // the case but finds nothing to put in it.
    for (Field field : kFields) Blank(record, field);
    for (DWORD number : numbers) {
      const std::string text = Explained(number, record);
      // Unlike in the test above, having no words for a number is allowed here.
      if (text.empty()) continue;
      ++explained;
      EXPECT_EQ(EmptySlotIn(text), "") << c.name << " " << number << ": " << text;
    }
  }
  // Guards against a hollow pass: if the explainers returned nothing, the loop would skip each
  // check.
  EXPECT_GT(explained, 1000u) << "the sweep explained hardly anything";
}

// Text from a server or the environment reaches no message box, terminal or journal raw.
TEST(FailureExplanation, NoControlFromTheRecordReachesTheExplanation) {
  // The byte 9b comes both bare and as the UTF-8 pair c2 9b; both must end as \x9b, which is why
  // the expected text below has it twice in a row. The leading x marks where the hostile part
  // starts.
  const std::string hostile = "x\x1b]0;OWNED\x07\x1b[2J\x9b\xc2\x9b\x7f\xff";
  std::size_t escaped = 0;
  for (const ExplanationCase& c : Cases()) {
    // Lambdas that capture nothing convert to plain function pointers; returning a reference lets
    // the loop append to the field inside its own copy of the record.
    const std::vector<std::string& (*)(Failure&)> fields = {
        [](Failure& f) -> std::string& { return f.network.host; },
        [](Failure& f) -> std::string& { return f.network.proxyHost; },
        [](Failure& f) -> std::string& { return f.network.proxySettingName; },
        [](Failure& f) -> std::string& { return f.network.proxySetting; },
        [](Failure& f) -> std::string& { return f.network.redirectTarget; },
        [](Failure& f) -> std::string& { return f.network.reason; },
        [](Failure& f) -> std::string& { return f.network.path; },
        [](Failure& f) -> std::string& { return f.file.hostPath; },
        [](Failure& f) -> std::string& { return f.file.missingFolder; },
    };
    for (std::string& (*field)(Failure&) : fields) {
      Failure record = c.record;
      field(record) += hostile;
      // The check works on UTF-16 units because in UTF-8 the bytes 80 to 9f are also ordinary
      // continuation bytes: the euro sign is e2 82 ac. U+FFFD is the usual replacement for bytes
      // that don't decode, so it is refused as well.
      const std::u16string text = tarvik::FromUtf8(Explained(c.number, record));
      for (char16_t unit : text) {
        ASSERT_FALSE(unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0xFFFD)
            << c.name << " " << c.number << ": " << tarvik::ToUtf8(text);
      }
      const std::string shown = tarvik::ToUtf8(text);
      // Counts only the explanations that show the changed field, since most cases use just some
      // of the nine. Without the count, an explainer that dropped the texts altogether would pass.
      if (shown.find("x\\x1b]0;OWNED\\x07\\x1b[2J\\x9b\\x9b\\x7f\\xff") != std::string::npos) ++escaped;
    }
  }
  // Every case shows at least one of the texts, escaped whole.
  EXPECT_GE(escaped, Cases().size());
}

}  // namespace

namespace {

// A cause speaks for the failure it came with: a later failure of the same transfer with
// another number is explained by that number.
TEST(FailureExplanation, ACauseExplainsOnlyItsOwnNumber) {
  for (NetworkCause cause : {NetworkCause::kWebPage, NetworkCause::kTooManyRedirects, NetworkCause::kRedirectScheme,
                             NetworkCause::kRedirectInvalid, NetworkCause::kRedirectInsecure, NetworkCause::kProxyNoHost, NetworkCause::kProxyBadName,
                             NetworkCause::kProxyBadPort, NetworkCause::kProxyUnknownKind}) {
    // The record has a redirect target and a special cause, yet the full sentence must be the
    // ordinary one for 12029, with the host and port still filled in.
    EXPECT_EQ(Explained(12029, Network(cause)),
              "Could not connect to files.example:8080. It is not accepting connections or cannot be reached; check "
              "the network connection, then try again.");
  }
}

}  // namespace

namespace {

// Through an http proxy's tunnel the certificate is the server's; an https proxy shows its own first.
TEST(FailureExplanation, ACertificateBelongsToWhoeverShowedIt) {
  Failure tunnel = Network(NetworkCause::kOther, true);
  EXPECT_EQ(Explained(12045, tunnel),
            "The security certificate of the server files.example:8080 (through the proxy server proxy.example:3128) "
            "is not signed by an authority this computer trusts.");
  // Differs from the tunnel only in the scheme of the setting. The capitals require the scheme to
  // be recognised whatever its case, and the server must then vanish from the sentence.
  Failure secureProxy = tunnel;
  secureProxy.network.proxySetting = "HTTPS://proxy.example:3128";
  EXPECT_EQ(Explained(12045, secureProxy),
            "The security certificate of the proxy server proxy.example:3128 is not signed by an authority this "
            "computer trusts.");
}

}  // namespace

namespace {

// Returns null for numbers it has no words for. The value needs the u suffix and an unsigned type:
// it fits a DWORD but not a signed 32-bit integer.
const char* OnlyOurNumber(DWORD number) { return number == 4000000001u ? "A layer's own words." : nullptr; }

// The box takes the explanation its layer wrote, as written, when the box is about that
// record's failure; a code without its record gets the words of its number alone.
TEST(FailureBox, TakesTheRecordWhoseNumberEndsItsText) {
  AddFailureWords(&OnlyOurNumber);
  // The wording for the number alone: it says "the server" where a record would have supplied the
  // host and port.
  const std::string plain12029 = "Could not connect to the server. Check the network connection, then try again.";
  // The number ending the box's text is compared as a whole: 112029 doesn't match 12029, and
  // digits inside a path don't count. A text without a number still takes a network record but not
  // a status record. Control characters in a record's explanation come out escaped.
  const struct {
    const char* name;
    DWORD lastError;  // set before the record
    std::optional<FailureRecord> record;
    std::u16string text;
    std::string detail;
  } cases[] = {
      {"its number", 0, FailureRecord{Kind::kNetwork, 12029, "Network words."}, u"HttpSendRequest failed: 12029",
       "Network words."},
      {"no number", 0, FailureRecord{Kind::kNetwork, 12029, "Network words."}, u"Failed to open WinInet",
       "Network words."},
      {"a longer number", 0, FailureRecord{Kind::kNetwork, 12029, "Network words."}, u"HttpSendRequest failed: 112029",
       ""},
      {"a file's", 0, FailureRecord{Kind::kFile, 5, "File words."}, u"Cannot write /12029/lto.dat: 5", "File words."},
      {"a file's, the path's digits", 0, FailureRecord{Kind::kFile, 5, "File words."}, u"Cannot write /5/lto.dat: 12",
       ""},
      {"a status", 0, FailureRecord{Kind::kHttpStatus, 404, "Status words."}, u"HTTP status 404", "Status words."},
      {"a status, no number", 0, FailureRecord{Kind::kHttpStatus, 404, "Status words."}, u"Failed to open WinInet", ""},
      {"a status beside a code", 12029, FailureRecord{Kind::kHttpStatus, 404, "Status words."},
       u"Failed to open WinInet", plain12029},
      {"outside text", 0, FailureRecord{Kind::kNetwork, 12029, "Bad\x1b[2J\x07 words."}, u"x: 12029",
       "Bad\\x1b[2J\\x07 words."},
      {"a code alone", 5, std::nullopt, u"Cannot write /m/lto.dat: 5", "Access is denied."},
      {"a code alone, another number", 5, std::nullopt, u"Cannot write /m/lto.dat: 6", ""},
      {"a layer's words", 4000000001u, std::nullopt, u"x: 4000000001", "A layer's own words."},
      {"no code", 0, std::nullopt, u"Failed to open WinInet", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each row, 0 included, so that a code left by the previous row can't supply words for
    // this one.
    SetLastError(c.lastError);
    if (c.record) RecordFailure(*c.record);
    EXPECT_EQ(tarvik::ToUtf8(TakeFailureExplanation(c.text)), c.detail);
    // A record explains one box: the next gets at most its number's own words.
    if (c.record && !c.detail.empty() && c.record->kind != Kind::kHttpStatus) {
      // Taking the explanation uses the record up. In the "no number" row the text has no number
      // and the code was set to 0, yet the second call must give the words for 12029, so the
      // number has to outlive the record.
      EXPECT_EQ(LatestFailureRecord(), nullptr);
      EXPECT_EQ(tarvik::ToUtf8(TakeFailureExplanation(c.text)), FailureWordsOf(c.record->number));
    }
  }
}

}  // namespace
