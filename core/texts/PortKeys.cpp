#include "PortKeys.h"

#include "Cipher.h"
#include "StoredTexts.h"

CPortKeys DecipheredPortKeys()
{
    return {DecipherText(g_storedFirewallKey, kCipherMultiplier, kCipherAddend, kCipherKey),
            DecipherText(g_storedPortKey, kCipherMultiplier, kCipherAddend, kCipherKey),
            DecipherText(g_storedPortKey2, kCipherMultiplier, kCipherAddend, kCipherKey)};
}
