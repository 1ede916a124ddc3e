#include "methods/mom.h"

#include "core/atoms.h"
#include "host/host.h"

int mom_param(int serial, double chi, double jaa) {
    orvaATOM* a = a_m_serial(serial);
    if (!a) {
        aaerror(" MOM> cannot modify non-extant atom ");
        return 0;
    }
    a->chi = static_cast<float>(chi);
    a->jaa = static_cast<float>(jaa);
    return 1;
}
