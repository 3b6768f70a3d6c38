#include "ConnectionWatch.h"

#include <cstring>

#include "SessionProof.h"

bool CConnectionWatch::Watch(int port, ULONGLONG now, CProof* proof)
{
    m_own.Refresh();
    const CInboundConnections current = InboundConnections(port, nullptr);
    const CAdminSessions sessions = AdminSessions();
    CSeen seen[CInboundConnections::kMax];
    bool proven = false;
    m_unproven.Empty();
    for (int i = 0; i < current.count; ++i) {
        const CInboundConnections::Peer& peer = current.peers[i];
        CSeen& s = seen[i];
        s.address = peer.address;
        std::memcpy(s.bytes, peer.bytes, 16);
        s.port = peer.port;
        s.since = now;
        // First seen now: its verdict is the own addresses' as they are now,
        // and it keeps it, whatever becomes of the address.
        s.outside = !m_own.Own(peer.bytes);
        for (int j = 0; j < m_count; ++j)
            if (m_seen[j].port == peer.port && m_seen[j].address == peer.address) {
                s.since = m_seen[j].since;
                s.outside = m_seen[j].outside;
                s.sessionSince = m_seen[j].sessionSince;
                s.user = m_seen[j].user;
            }
        const CAdminSession* session = nullptr;
        for (int k = 0; k < sessions.count && !session; ++k)
            if (std::memcmp(sessions.sessions[k].address, peer.bytes, 16) == 0 && !m_own.Own(sessions.sessions[k].address))
                session = &sessions.sessions[k];
        if (!session) {
            s.sessionSince = 0;
            s.user.Empty();
        } else if (!s.sessionSince || s.user != session->user) {
            s.sessionSince = now;
            s.user = session->user;
        }
        const bool stayed = s.outside && now - s.since >= kConnectionHoldMs;
        if (stayed && s.sessionSince && now - s.sessionSince >= kConnectionHoldMs && !proven) {
            proven = true;
            proof->remote = s.address;
            proof->user = s.user;
        } else if (stayed && !s.sessionSince && m_unproven.IsEmpty()) {
            m_unproven = s.address;
        }
    }
    // A connection that went is forgotten: one that comes again starts over.
    m_count = current.count;
    for (int i = 0; i < m_count; ++i) {
        m_seen[i] = seen[i];
    }
    return proven;
}
