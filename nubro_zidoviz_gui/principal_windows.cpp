// The window program's start on Windows.
#include "principal_systeme.hpp"

#include "commun/systeme_windows.hpp"

namespace releve::fenetre::systeme {

// Looked up at run time: older Windows lack shcore.
void declarer_dpi() {
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using Fonction = HRESULT(WINAPI*)(int);
        const auto f = reinterpret_cast<Fonction>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        if (f) f(1);  // system DPI awareness; the result does not matter
    }
}

}  // namespace releve::fenetre::systeme
