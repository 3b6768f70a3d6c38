/*
 * Asks WMI for the TCP dynamic port range and takes the first settings row with a usable start and
 * count. It opens no COM scope, so the calling thread must have COM ready. The two outputs are
 * written only when true is returned.
 */
#include "DynamicRange.h"

#include <windows.h>
#include <wbemcli.h>

#include "Com.h"

namespace {
// Any type not listed, VT_NULL included, gives 0, which the caller's range check turns down.
long VariantLong(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_UI4: return static_cast<long>(v.ulVal);
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    default: return 0;
    }
}

} // namespace

bool ReadDynamicRange(int* first, int* count)
{
    const CComFunctions* com = ComFunctions();
    CComPtr<IWbemLocator> locator;
    if (!com || FAILED(com->CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                             locator.PutVoid())))
        return false;
    CBstr space(L"ROOT\\StandardCimv2");
    CComPtr<IWbemServices> services;
    if (FAILED(locator->ConnectServer(space.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put())) ||
        !services)
        return false;
    // Best effort: the entry may be null and its result is ignored, since a refusal still shows up
    // as a failing query or an empty walk.
    if (com->CoSetProxyBlanket)
        (void)com->CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                     RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    CBstr language(L"WQL"),
        query(L"SELECT DynamicPortRangeStartPort, DynamicPortRangeNumberOfPorts FROM MSFT_NetTCPSetting");
    CComPtr<IEnumWbemClassObject> rows;
    if (FAILED(services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, rows.Put())) ||
        !rows)
        return false;
    // ExecQuery returns at once, so its errors can surface only in Next. A wait of 5 seconds
    // without a row ends the loop, and 16 rows bound it.
    for (int tries = 0; tries < 16; ++tries) {
        CComPtr<IWbemClassObject> row;
        ULONG returned = 0;
        if (rows->Next(5000, 1, row.Put(), &returned) != WBEM_S_NO_ERROR || returned != 1 || !row) break;
        VARIANT start, number;
        com->VariantInit(&start);
        com->VariantInit(&number);
        long s = 0, n = 0;
        if (SUCCEEDED(row->Get(L"DynamicPortRangeStartPort", 0, &start, nullptr, nullptr)) &&
            SUCCEEDED(row->Get(L"DynamicPortRangeNumberOfPorts", 0, &number, nullptr, nullptr))) {
            s = VariantLong(start);
            n = VariantLong(number);
        }
        // Both were initialised before the first Get, so clearing is valid even when a Get failed
        // or never ran.
        com->VariantClear(&start);
        com->VariantClear(&number);
        // A row without a range is passed over and the next one tried; 49152 with 16384 is
        // accepted.
        if (s > 0 && s <= 65535 && n > 0) {
            *first = static_cast<int>(s);
            *count = static_cast<int>(n);
            return true;
        }
    }
    return false;
}
