/*
 * Closes the socket on destruction; -1 means none, while descriptor 0 is valid.
 */
#include "comp/libKXEng/engine/stat_serv.h"

#include <unistd.h>

CStatServ::~CStatServ()
{
    if (m_nSocket >= 0) close(m_nSocket);
}
