// Hand changes of the exclusion lists (pairs added with kind 1, or removed
// whatever their kind) and of one atom's charge and van der Waals coefficients.
#include "core/tailor.h"

#include "core/atoms.h"
#include "core/variable.h"
#include "host/host.h"

void tailor_qab(int who, double q, double a, double b) {
    orvaATOM* ap = a_m_serial(who);
    if (!ap) {
        aaerror(" undefined atom in tailor_qab");
        return;
    }
    ap->q = static_cast<float>(q);
    ap->a = static_cast<float>(a);
    ap->b = static_cast<float>(b);
}

namespace {
// Compares record indices, not serials. Entry 0 is the atom itself, so an atom always counts as
// listed in its own list.
bool lists(const orvaATOM* a, const orvaATOM* who) {
    for (int k = 0; k < a->dontuse; k++)
        if (a->excluded[k] == who->index) return true;
    return false;
}

// Appends `who`; false without memory.
bool append(orvaATOM* a, orvaATOM* who) {
    // Must run before the writes: when the list is full it may move both arrays to larger storage
    // and repoint excluded and exkind.
    if (!a_exclusion_room(a)) return false;
    a->excluded[a->dontuse] = who->index;
    a->exkind[a->dontuse] = 1;
    a->dontuse++;
    return true;
}

// Removes the first entry holding `who`, closing the gap.
void remove_entry(orvaATOM* a, const orvaATOM* who) {
    for (int k = 0; k < a->dontuse; k++) {
        if (a->excluded[k] != who->index) continue;
        // Both arrays shift together so that each kind stays with its index. Removing 3 from {7,
        // 3, 9, 5} finds k = 1, leaves {7, 9, 5} and drops dontuse from 4 to 3.
        for (int j = k; j + 1 < a->dontuse; j++) {
            a->excluded[j] = a->excluded[j + 1];
            a->exkind[j] = a->exkind[j + 1];
        }
        a->dontuse--;
        a->exkind[a->dontuse] = 0;
        return;
    }
}
}  // namespace

void tailor_exclude(int from, int to) {
    orvaATOM* a1 = a_m_serial(from);
    orvaATOM* a2 = a_m_serial(to);
    if (!a1 || !a2) {
        aaerror(" undefined atom in tailor_exclude");
        return;
    }
    if (a1->dontuse >= NEXCLUDE) {
        aaerror(" cannot add an atom to the exclude list ");
        return;
    }
    if (!lists(a1, a2) && !append(a1, a2)) {
        aaerror(" cannot add an atom to the exclude list ");
        return;
    }
    if (a2->dontuse >= NEXCLUDE) {
        aaerror(" cannot add an atom to the exclude list ");
        return;
    }
    // A pair already in the second list ends here uncounted, so numtail grows only when this list
    // gains an entry. With from equal to to, both lookups match entry 0 and nothing changes.
    if (lists(a2, a1)) return;
    if (!append(a2, a1)) {
        aaerror(" cannot add an atom to the exclude list ");
        return;
    }
    set_i_variable("numtail", get_i_variable("numtail") + 1);
}

void tailor_include(int from, int to) {
    orvaATOM* a1 = a_m_serial(from);
    orvaATOM* a2 = a_m_serial(to);
    if (!a1 || !a2) {
        aaerror(" undefined atom in tailor_include");
        return;
    }
    // The exclusion is held in both atoms' lists, so both are searched; a list without the partner
    // stays as it was.
    remove_entry(a1, a2);
    remove_entry(a2, a1);
}
