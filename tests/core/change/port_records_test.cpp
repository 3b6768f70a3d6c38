// The listener-port value and the firewall list entries, on the real
// registry, through the dialog's own operations.
#include <gtest/gtest.h>

#include "Expect.h"
#include "PortRules.h"
#include "Registry.h"
#include "TestPortDlg.h"

namespace {
class PortRecords : public ::testing::Test {
protected:
    void SetUp() override { reg::LayFreshMachine(); }

    // Runs body inside a dialog whose start-up read has already happened.
    void Run(const std::function<void(CTestPortDlg&)>& body)
    {
        CScriptedPortDlg dlg;
        dlg.script = [&](CScriptedPortDlg& d) { body(d); };
        dlg.DoModal();
    }
};

reg::Value Bytes(DWORD type, std::vector<BYTE> data) { return reg::Value{type, std::move(data)}; }
} // namespace

struct ReadCase {
    const char* name;
    bool keyMissing;
    bool valueMissing;
    DWORD type;
    std::vector<BYTE> data;
    int shown;      // m_nShownPort afterwards
    bool readOk;    // m_nCurrentPort takes the value
    std::vector<ExpectedBox> boxes;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReadPortNumber : public PortRecords, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadPortNumber, ShowsThePortOrSaysWhyNot)
{
    const ReadCase& c = GetParam();
    if (c.keyMissing) reg::DeleteKey(reg::kListenerKey);
    else if (c.valueMissing) reg::DeleteValue(reg::kListenerKey, "PortNumber");
    else reg::SetValue(reg::kListenerKey, "PortNumber", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    reg::Snapshot before = reg::TakeSnapshot();

    MessageBoxWatcher watcher;
    watcher.Answer({IDOK, IDOK});
    int current = -1, shown = -1;
    Run([&](CTestPortDlg& d) {
        d.m_nCurrentPort = 4242; // only a good read replaces it
        d.m_nShownPort = 4242;
        d.ReadPortNumber();
        current = d.m_nCurrentPort;
        shown = d.m_nShownPort;
    });
    // The dialog's own start-up read saw the same; count the explicit read's box.
    std::vector<SeenBox> seen = watcher.Settled(c.boxes.size() * 2);
    if (!c.boxes.empty()) seen.erase(seen.begin());
    ExpectBoxes(seen, c.boxes);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(current, c.readOk ? c.shown : 4242);
    EXPECT_EQ(reg::TakeSnapshot(), before) << "reading changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadPortNumber,
    ::testing::Values(
        ReadCase{"Dword", false, false, REG_DWORD, {0x3D, 0x0D, 0, 0}, 3389, true, {}},
        ReadCase{"KeyMissing", true, false, 0, {}, 0, false, {box::kReadOpenFailed}},
        ReadCase{"ValueMissing", false, true, 0, {}, 0, false, {box::kReadQueryFailed}},
        // The listener takes only a 4-byte REG_DWORD; anything else is no
        // port, however it would read as bytes ("a" as 97, "abc" as 6513249).
        ReadCase{"OneLetterString", false, false, REG_SZ, {'a', 0}, 0, false, {box::kReadQueryFailed}},
        ReadCase{"FourByteString", false, false, REG_SZ, {'a', 'b', 'c', 0}, 0, false, {box::kReadQueryFailed}},
        ReadCase{"FourByteBinary", false, false, REG_BINARY, {0x3E, 0x0D, 0, 0}, 0, false, {box::kReadQueryFailed}},
        ReadCase{"BigEndianDword", false, false, REG_DWORD_BIG_ENDIAN, {0, 0, 0x0D, 0x3E}, 0, false,
                 {box::kReadQueryFailed}},
        ReadCase{"TwoBytes", false, false, REG_BINARY, {0x3E, 0x0D}, 0, false, {box::kReadQueryFailed}},
        ReadCase{"ShortDword", false, false, REG_DWORD, {0x3E, 0x0D}, 0, false, {box::kReadQueryFailed}},
        // Past the signed range it would read as a negative port.
        ReadCase{"AboveTheSignedRange", false, false, REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, 0, false,
                 {box::kReadQueryFailed}},
        // A longer one fails the query; the port shown is 0, never stale bytes.
        ReadCase{"EightBytes", false, false, REG_BINARY, {0x3E, 0x0D, 0, 0, 9, 9, 9, 9}, 0, false,
                 {box::kReadQueryFailed}},
        ReadCase{"QwordOfAPort", false, false, REG_QWORD, {0x3E, 0x0D, 0, 0, 0, 0, 0, 0}, 0, false,
                 {box::kReadQueryFailed}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    const char* missingKey; // nullptr: both keys there
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WritePortNumber : public PortRecords, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WritePortNumber, WritesBothKeysOrNothing)
{
    const WriteCase& c = GetParam();
    if (c.missingKey) reg::DeleteKey(c.missingKey);
    reg::Snapshot before = reg::TakeSnapshot();

    MessageBoxWatcher watcher;
    watcher.Answer({IDOK, IDOK});
    BOOL written = -1;
    Run([&](CTestPortDlg& d) { written = d.WritePortNumber(3390); });

    reg::Snapshot expected = before;
    if (!c.missingKey) {
        EXPECT_TRUE(written);
        expected.keys[reg::kListenerKey].values["PortNumber"] = reg::Dword(3390);
        expected.keys[reg::kListenerKey2].values["PortNumber"] = reg::Dword(3390);
        ExpectBoxes(watcher.Settled(0), {});
    } else {
        EXPECT_FALSE(written);
        std::vector<SeenBox> seen = watcher.Settled(c.missingKey == reg::kListenerKey ? 2 : 1);
        if (c.missingKey == reg::kListenerKey) seen.erase(seen.begin()); // the start-up read's box
        ExpectBoxes(seen, {box::kWriteOpenFailed});
    }
    EXPECT_EQ(reg::TakeSnapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, WritePortNumber,
                         ::testing::Values(WriteCase{"BothThere", nullptr},
                                           WriteCase{"FirstMissing", reg::kListenerKey},
                                           WriteCase{"SecondMissing", reg::kListenerKey2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortRecords, AddWritesTheEntryTheFirewallReads)
{
    reg::SetString(reg::kFirewallList, "3389:TCP", "3389:TCP:*:Enabled:other");
    reg::SetString(reg::kFirewallList, "3390:TCP", "3390:TCP:*:Disabled:old");
    reg::Snapshot before = reg::TakeSnapshot();
    MessageBoxWatcher watcher;
    BOOL added = FALSE;
    Run([&](CTestPortDlg& d) { added = d.AddFirewallPort(3390); });

    EXPECT_TRUE(added);
    ExpectBoxes(watcher.Settled(0), {});
    reg::Key list = reg::Read(reg::kFirewallList);
    // Stored as a UTF-16 REG_SZ with its NUL counted, whatever the code page.
    const wchar_t data[] = L"3390:TCP:*:Enabled:远程桌面端口";
    const BYTE* bytes = reinterpret_cast<const BYTE*>(data);
    EXPECT_EQ(list.values["3390:TCP"], Bytes(REG_SZ, std::vector<BYTE>(bytes, bytes + sizeof data)));
    EXPECT_EQ(list.values.size(), 2u) << "an entry of the same name is replaced, not added";
    EXPECT_EQ(list.values["3389:TCP"], before.keys[reg::kFirewallList].values["3389:TCP"]);
}

TEST_F(PortRecords, AddWithoutAFirewallListFailsSilently)
{
    reg::DeleteKey(reg::kFirewallList);
    reg::Snapshot before = reg::TakeSnapshot();
    MessageBoxWatcher watcher;
    BOOL added = TRUE;
    Run([&](CTestPortDlg& d) { added = d.AddFirewallPort(3390); });
    EXPECT_FALSE(added);
    ExpectBoxes(watcher.Settled(0), {});
    EXPECT_EQ(reg::TakeSnapshot(), before) << "the list key is not created";
}

struct RemoveCase {
    const char* name;
    bool listMissing;
    int port;
    bool listed;
    friend void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }
};

class RemoveFirewallPort : public PortRecords, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveFirewallPort, DeletesOnlyThatPortsEntryAndNeverSaysSo)
{
    const RemoveCase& c = GetParam();
    reg::SetString(reg::kFirewallList, "3391:TCP", "3391:TCP:*:Enabled:other");
    if (c.listed) reg::SetString(reg::kFirewallList, FirewallEntryName(c.port), FirewallEntryData(c.port));
    if (c.listMissing) reg::DeleteKey(reg::kFirewallList);
    reg::Snapshot before = reg::TakeSnapshot();

    MessageBoxWatcher watcher;
    BOOL removed = -1;
    Run([&](CTestPortDlg& d) { removed = d.RemoveFirewallPort(c.port); });

    reg::Snapshot expected = before;
    if (c.listed && !c.listMissing) expected.keys[reg::kFirewallList].values.erase(std::string(FirewallEntryName(c.port)));
    EXPECT_EQ(removed, c.listed && !c.listMissing);
    ExpectBoxes(watcher.Settled(0), {});
    EXPECT_EQ(reg::TakeSnapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, RemoveFirewallPort,
                         ::testing::Values(RemoveCase{"Listed", false, 3389, true},
                                           RemoveCase{"NotListed", false, 3389, false},
                                           RemoveCase{"PortZeroIsNamed0TCP", false, 0, true},
                                           RemoveCase{"NoList", true, 3389, true}),
                         [](const auto& info) { return std::string(info.param.name); });
