#include "PortFilters.h"

#include <fwpmu.h>

#include "Security.h"
#include "String.h"
#include "SystemLibrary.h"

namespace wfp {
// Made once for Tavik; never change them, or what an older version put on a
// machine can no longer be found.
const GUID kProviderKey = {0xd11b73a2, 0xb5a3, 0x475d, {0xa9, 0xe1, 0xb6, 0x92, 0x09, 0x24, 0xfa, 0x2f}};
const GUID kSubLayerKey = {0xfc317115, 0x4f09, 0x4114, {0xb6, 0xa4, 0xca, 0x5c, 0x72, 0xa0, 0xf1, 0x2f}};
const GUID kFilterKeys[kFilterCount] = {
    {0x29e49deb, 0xc612, 0x4b43, {0x91, 0x1c, 0x9d, 0xb1, 0x2d, 0xf9, 0x4f, 0xa9}}, // bind, IPv4: permit
    {0xae10a13a, 0x1e53, 0x476f, {0xab, 0x36, 0x44, 0xcd, 0x1f, 0xf4, 0x31, 0x84}}, //                block
    {0xdd3314f6, 0x169f, 0x4646, {0x99, 0x9a, 0xe2, 0x1f, 0x29, 0x12, 0x27, 0xfa}}, // bind, IPv6: permit
    {0xe468fa79, 0x0774, 0x45e4, {0x91, 0xb8, 0xa3, 0x3d, 0x41, 0xf2, 0xa1, 0x54}}, //                block
    {0x951359d8, 0xf7f3, 0x46cc, {0x91, 0xb1, 0x35, 0xb2, 0xda, 0xd7, 0x10, 0x89}}, // listen, IPv4: permit
    {0xe5719cb0, 0x638a, 0x454b, {0x8f, 0x29, 0x5c, 0xe7, 0x11, 0xbb, 0xfd, 0xb5}}, //                  block
    {0x6cfc4613, 0xea3f, 0x43d9, {0x9d, 0x38, 0x4f, 0x12, 0x6b, 0x74, 0xb0, 0xc3}}, // listen, IPv6: permit
    {0x8718692f, 0x4c40, 0x4311, {0xbf, 0x37, 0xe1, 0x00, 0x69, 0x98, 0x27, 0xcb}}, //                  block
};

namespace {
// The documented values; MinGW-w64's headers name none of them.
// FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V4, _V6, FWPM_LAYER_ALE_AUTH_LISTEN_V4, _V6
const GUID kLayers[4] = {
    {0x1247d66d, 0x0b60, 0x4a15, {0x8d, 0x44, 0x71, 0x55, 0xd0, 0xf5, 0x3a, 0x0c}},
    {0x55a650e1, 0x5f0a, 0x4eca, {0xa6, 0x53, 0x88, 0xf5, 0x3b, 0x26, 0xaa, 0x8c}},
    {0x88bb5dad, 0x76d7, 0x4227, {0x9c, 0x71, 0xdf, 0x0a, 0x3e, 0xd7, 0xbe, 0x7e}},
    {0x7ac9de24, 0x17dd, 0x4814, {0xb4, 0xbd, 0xa9, 0xfb, 0xc9, 0x5a, 0x32, 0x1b}},
};
// FWPM_CONDITION_IP_LOCAL_PORT, FWPM_CONDITION_ALE_USER_ID
const GUID kLocalPort = {0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
const GUID kUserId = {0xaf043a0a, 0xb34d, 0x4f86, {0x97, 0x9c, 0xc9, 0x03, 0x71, 0xaf, 0x6e, 0x66}};
// FWPM_PROVIDER_FLAG_PERSISTENT, FWPM_SUBLAYER_FLAG_PERSISTENT and
// FWPM_FILTER_FLAG_PERSISTENT: kept across restarts of the machine.
constexpr UINT32 kPersistent = 0x00000001;
// Evaluated before every other sublayer: no hard permit of another
// provider's comes before the block.
constexpr UINT16 kSubLayerWeight = 0xFFFF;
// Within the sublayer the permit outweighs the block.
constexpr UINT8 kPermitWeight = 15, kBlockWeight = 1;
// How long a transaction waits for another one before it gives up.
constexpr UINT32 kTransactionWaitMs = 10000;

wchar_t kProviderName[] = L"Tavik";
wchar_t kProviderDescription[] = L"Tavik: the old Remote Desktop port, kept for the listener while a port change waits";
wchar_t kSubLayerName[] = L"Tavik old port";
wchar_t kFilterPermitName[] = L"Tavik old port: the listener and the system";
wchar_t kFilterBlockName[] = L"Tavik old port: everyone else";

using OpenFn = DWORD(WINAPI*)(const wchar_t*, UINT32, SEC_WINNT_AUTH_IDENTITY_W*, const FWPM_SESSION0*, HANDLE*);
using CloseFn = DWORD(WINAPI*)(HANDLE);
using BeginFn = DWORD(WINAPI*)(HANDLE, UINT32);
using EndFn = DWORD(WINAPI*)(HANDLE);
using ProviderAddFn = DWORD(WINAPI*)(HANDLE, const FWPM_PROVIDER0*, PSECURITY_DESCRIPTOR);
using SubLayerAddFn = DWORD(WINAPI*)(HANDLE, const FWPM_SUBLAYER0*, PSECURITY_DESCRIPTOR);
using FilterAddFn = DWORD(WINAPI*)(HANDLE, const FWPM_FILTER0*, PSECURITY_DESCRIPTOR, UINT64*);
using DeleteByKeyFn = DWORD(WINAPI*)(HANDLE, const GUID*);

CSystemLibrary& FilterLibrary() noexcept
{
    static CSystemLibrary fwpuclnt("fwpuclnt.dll");
    return fwpuclnt;
}

// A session with the filter engine, inside one transaction: what was done
// in it is committed only when asked, and aborted otherwise.
class CEngine {
public:
    CEngine() noexcept
    {
        CSystemLibrary& lib = FilterLibrary();
        auto open = lib.Get<OpenFn>("FwpmEngineOpen0");
        m_close = lib.Get<CloseFn>("FwpmEngineClose0");
        m_begin = lib.Get<BeginFn>("FwpmTransactionBegin0");
        m_commit = lib.Get<EndFn>("FwpmTransactionCommit0");
        m_abort = lib.Get<EndFn>("FwpmTransactionAbort0");
        m_providerAdd = lib.Get<ProviderAddFn>("FwpmProviderAdd0");
        m_subLayerAdd = lib.Get<SubLayerAddFn>("FwpmSubLayerAdd0");
        m_filterAdd = lib.Get<FilterAddFn>("FwpmFilterAdd0");
        m_providerDelete = lib.Get<DeleteByKeyFn>("FwpmProviderDeleteByKey0");
        m_subLayerDelete = lib.Get<DeleteByKeyFn>("FwpmSubLayerDeleteByKey0");
        m_filterDelete = lib.Get<DeleteByKeyFn>("FwpmFilterDeleteByKey0");
        if (!open || !m_close || !m_begin || !m_commit || !m_abort || !m_providerAdd || !m_subLayerAdd ||
            !m_filterAdd || !m_providerDelete || !m_subLayerDelete || !m_filterDelete) {
            m_result = {FilterStep::Library, lib.Load() ? static_cast<DWORD>(ERROR_PROC_NOT_FOUND) : ::GetLastError()};
            return;
        }
        FWPM_SESSION0 session{};
        session.txnWaitTimeoutInMSec = kTransactionWaitMs;
        // Nothing else is called unless this works: a stub may end the
        // process for any other function.
        DWORD status = open(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &m_engine);
        if (status != ERROR_SUCCESS || !m_engine) {
            m_engine = nullptr;
            m_result = {FilterStep::Open, status != ERROR_SUCCESS ? status : static_cast<DWORD>(ERROR_INVALID_HANDLE)};
            return;
        }
        status = m_begin(m_engine, 0);
        if (status != ERROR_SUCCESS) {
            m_result = {FilterStep::Begin, status};
            return;
        }
        m_inTransaction = true;
    }
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;
    ~CEngine()
    {
        if (m_inTransaction) (void)m_abort(m_engine);
        if (m_engine) (void)m_close(m_engine);
    }

    bool Failed() const noexcept { return !m_result.Ok(); }
    const CFilterResult& Result() const noexcept { return m_result; }
    // The first failure is kept: everything after it is skipped.
    void Fail(FilterStep step, DWORD error) noexcept
    {
        if (!Failed()) m_result = {step, error};
    }

    void DeleteAll() noexcept
    {
        for (const GUID& key : kFilterKeys) Delete(m_filterDelete, key, static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND));
        Delete(m_subLayerDelete, kSubLayerKey, static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND));
        Delete(m_providerDelete, kProviderKey, static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND));
    }

    void AddProviderAndSubLayer() noexcept
    {
        if (Failed()) return;
        FWPM_PROVIDER0 provider{};
        provider.providerKey = kProviderKey;
        provider.displayData.name = kProviderName;
        provider.displayData.description = kProviderDescription;
        provider.flags = kPersistent;
        DWORD status = m_providerAdd(m_engine, &provider, nullptr);
        if (status != ERROR_SUCCESS && status != static_cast<DWORD>(FWP_E_ALREADY_EXISTS)) {
            Fail(FilterStep::Provider, status);
            return;
        }
        FWPM_SUBLAYER0 subLayer{};
        subLayer.subLayerKey = kSubLayerKey;
        subLayer.displayData.name = kSubLayerName;
        subLayer.flags = kPersistent;
        subLayer.providerKey = const_cast<GUID*>(&kProviderKey);
        subLayer.weight = kSubLayerWeight;
        status = m_subLayerAdd(m_engine, &subLayer, nullptr);
        if (status != ERROR_SUCCESS && status != static_cast<DWORD>(FWP_E_ALREADY_EXISTS))
            Fail(FilterStep::SubLayer, status);
    }

    // One filter on the local port at one layer; exempt: the user condition
    // of a permit, nullptr for the block.
    void AddFilter(const GUID& key, const GUID& layer, int port, FWP_BYTE_BLOB* exempt) noexcept
    {
        if (Failed()) return;
        FWPM_FILTER_CONDITION0 conditions[2]{};
        conditions[0].fieldKey = kLocalPort;
        conditions[0].matchType = FWP_MATCH_EQUAL;
        conditions[0].conditionValue.type = FWP_UINT16;
        conditions[0].conditionValue.uint16 = static_cast<UINT16>(port);
        if (exempt) {
            conditions[1].fieldKey = kUserId;
            conditions[1].matchType = FWP_MATCH_EQUAL;
            conditions[1].conditionValue.type = FWP_SECURITY_DESCRIPTOR_TYPE;
            conditions[1].conditionValue.sd = exempt;
        }
        FWPM_FILTER0 filter{};
        filter.filterKey = key;
        filter.displayData.name = exempt ? kFilterPermitName : kFilterBlockName;
        filter.flags = kPersistent;
        filter.providerKey = const_cast<GUID*>(&kProviderKey);
        filter.layerKey = layer;
        filter.subLayerKey = kSubLayerKey;
        filter.weight.type = FWP_UINT8;
        filter.weight.uint8 = exempt ? kPermitWeight : kBlockWeight;
        filter.numFilterConditions = exempt ? 2 : 1;
        filter.filterCondition = conditions;
        filter.action.type = exempt ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
        UINT64 id = 0;
        const DWORD status = m_filterAdd(m_engine, &filter, nullptr, &id);
        if (status != ERROR_SUCCESS) Fail(FilterStep::Filter, status);
    }

    void Commit() noexcept
    {
        if (Failed()) return;
        m_inTransaction = false;
        const DWORD status = m_commit(m_engine);
        if (status != ERROR_SUCCESS) Fail(FilterStep::Commit, status);
    }

private:
    void Delete(DeleteByKeyFn remove, const GUID& key, DWORD absent) noexcept
    {
        if (Failed()) return;
        const DWORD status = remove(m_engine, &key);
        if (status != ERROR_SUCCESS && status != absent) Fail(FilterStep::Delete, status);
    }

    HANDLE m_engine = nullptr;
    bool m_inTransaction = false;
    CFilterResult m_result;
    CloseFn m_close = nullptr;
    BeginFn m_begin = nullptr;
    EndFn m_commit = nullptr, m_abort = nullptr;
    ProviderAddFn m_providerAdd = nullptr;
    SubLayerAddFn m_subLayerAdd = nullptr;
    FilterAddFn m_filterAdd = nullptr;
    DeleteByKeyFn m_providerDelete = nullptr, m_subLayerDelete = nullptr, m_filterDelete = nullptr;
};
} // namespace

CFilterResult ReservePort(int port, const char* const* exempt, int exemptCount)
{
    // Granted FWP_ACTRL_MATCH_FILTER, the condition holds. Only access
    // granted to a SID the binder's token has makes the permit apply: a
    // token restricted by its owner can lose access, never gain it.
    CString sddl("O:SYG:SYD:");
    for (int i = 0; i < exemptCount; ++i) {
        CString ace;
        ace.Format("(A;;0x%x;;;%s)", FWP_ACTRL_MATCH_FILTER, exempt[i]);
        sddl += ace;
    }
    CSecurity descriptor(sddl);
    if (!descriptor.Get()) return {FilterStep::Filter, ::GetLastError()};
    FWP_BYTE_BLOB blob{::GetSecurityDescriptorLength(descriptor.Get()), static_cast<UINT8*>(descriptor.Get())};
    CEngine engine;
    // An earlier set, for this port or another, is replaced, never doubled.
    engine.DeleteAll();
    engine.AddProviderAndSubLayer();
    for (int layer = 0; layer < 4; ++layer) {
        engine.AddFilter(kFilterKeys[2 * layer], kLayers[layer], port, &blob);
        engine.AddFilter(kFilterKeys[2 * layer + 1], kLayers[layer], port, nullptr);
    }
    engine.Commit();
    return engine.Result();
}

CFilterResult RemovePortFilters()
{
    CEngine engine;
    engine.DeleteAll();
    engine.Commit();
    return engine.Result();
}
} // namespace wfp
