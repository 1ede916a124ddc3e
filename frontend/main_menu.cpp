// The text window's menu: each item composes statements and runs them as if
// they were typed, or asks for a file first, or starts the preprocessor, or
// shows and hides the drawing window.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/atoms.h"
#include "interpreter/eval.h"
#include "frontend/text_window.h"
#include "host/host.h"
#include "terms/term_index.h"

namespace {
constexpr int FILENAME = 60;  // characters of the dialogs' file name, NUL included

// Description / pattern pairs, each string NUL-ended, the list ended by an
// empty string.
const char filefilter[] =
    "ORVA files (*.orq)\0*.orq;*.orva\0"
    "Geometry File (*.geo)\0*.geo\0"
    "Velocity File (*.vel)\0*.vel\0"
    "All files (*.*)\0*.*\0";
const char pdbfilter[] =
    "PDB files (*.pdb)\0*.pdb\0"
    "All files (*.*)\0*.*\0";

int useNZ = 1;                          // "nzinactive 0 32767" not yet sent
char filename[FILENAME] = "input.orq";  // the last name chosen stays the default
OPENFILENAMEA ofn = {};                 // one dialog description for every dialog

void run(const char* statement) { eval(stdin, stdout, statement); }

void error_box(const char* text) { MessageBoxA(nullptr, text, "ORVA Error Message", MB_OK | MB_TASKMODAL); }

// The file-open dialog on `filename`; 1 when the user confirmed a name.
int ask_file(HWND hWnd, const char* filter, const char* extension, DWORD flags) {
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hWnd;
    ofn.lpstrFilter = filter;
    ofn.lpstrCustomFilter = nullptr;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = filename;
    ofn.nMaxFile = FILENAME;
    ofn.lpstrFileTitle = nullptr;
    ofn.nMaxFileTitle = 0;
    ofn.lpstrInitialDir = nullptr;
    ofn.lpstrTitle = nullptr;
    ofn.lpstrDefExt = extension;
    ofn.Flags = flags;
    char before[FILENAME];
    std::memcpy(before, filename, sizeof before);
    if (GetOpenFileNameA(&ofn)) return 1;
    if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
        // The dialog wrote the room it needed over the name: the last name
        // chosen stays the default, and the user is told why nothing runs.
        std::memcpy(filename, before, sizeof before);
        error_box(" file name too long: at most 59 characters with its folder ");
    }
    return 0;
}

// Asks for a file and writes the dump statements' output into it, in order; a
// file that cannot be made leaves the output in the text window.
void output_to_file(HWND hWnd, const char* filter, const char* extension,
                    std::initializer_list<std::string> dumps) {
    if (!ask_file(hWnd, filter, extension, 0)) return;
    run("echo off");
    std::FILE* to = std::fopen(filename, "w");
    for (const std::string& dump : dumps) eval(stdin, to, dump.c_str());
    if (to) std::fclose(to);
    run("echo");
    ORVAprintf("#done ;\n");
}

}  // namespace

int main_menu_handler(HWND hWnd, unsigned wParam, long lParam) {
    (void)lParam;
    const unsigned id = wParam;
    if (a_number() <= 0 && id > 299) {
        MessageBoxA(hWnd, "You must read in some atoms in order to run this command", "ORVA warning message",
                    MB_ICONQUESTION | MB_OK);
        return 0;
    }
    char statement[FILENAME + 16];
    switch (id) {
    case 101:
        if (!ask_file(hWnd, filefilter, "orq", OFN_FILEMUSTEXIST)) break;
        run("echo off");
        ORVAprintf("# read ");
        ORVAprintf("%s", filename);
        ORVAprintf(" ; \n");
        std::snprintf(statement, sizeof statement, "read %s", filename);
        run(statement);
        run("echo");
        ORVAprintf("#done ;\n");
        break;
    // A statement keeps ten words, so the whole model (the atoms and then
    // every family's records, eleven words) is written by two statements:
    // the atoms, then the geometry statement of item 105. The file holds
    // what one statement of all eleven words would write.
    case 102:
        output_to_file(hWnd, filefilter, "orq", {"dump atom", std::string("dump ") + term_dump_words()});
        break;
    case 103: output_to_file(hWnd, pdbfilter, "pdb", {"dump pdb"}); break;
    case 104: output_to_file(hWnd, filefilter, "orq", {"dump atom "}); break;
    case 105: output_to_file(hWnd, filefilter, "geo", {std::string("dump ") + term_dump_words()}); break;
    case 106: output_to_file(hWnd, filefilter, "vel", {"dump velocity"}); break;
    case 107:
        // The preprocessor runs on its own; whether it started is not looked at.
        ShellExecuteA(hWnd, "open", "tolmar.exe", nullptr, nullptr, SW_SHOWNORMAL);
        break;
    case 201: run("use none"); break;
    case 211: run("use bond"); break;
    case 215: run("use abc"); break;
    case 212: run("use mmbond"); break;
    case 213: run("use morse"); break;
    case 214: run("use restrain"); break;
    case 221: run("use angle"); break;
    case 222: run("use mmangle"); break;
    case 223: run("use cangle"); break;
    case 231: run("use nonbon"); break;
    case 232: run("use screen"); break;
    case 233: run("use debye"); break;
    case 234: run("use shadow"); break;
    case 235: run("use hard"); break;
    case 204: run("use hybrid"); break;
    case 205: run("use torsion"); break;
    case 206: run("use fourd"); break;
    case 208: run("use noel"); break;
    case 209: run("use tether"); break;
    case 301: run("gsdg 10"); break;
    case 302:
        if (useNZ == 1) {
            run("nzinactive 0 32767");
            useNZ = 0;
        }
        run("gsdg 10");
        break;
    case 303:
        if (a_number() < 100) {
            ORVAprintf("# adding all atoms to the mom list;\n");
            run(" momadd 0 32767");
            ORVAprintf("# use mom <total charge> < number of iterations>\n");
            run(" mom 0 50");
        } else {
            error_box("there are too many atoms for one pass");
        }
        break;
    case 304:
        run("setf mxdq -1");
        run(" monitor ");
        run("setf mxdq 0.5");
        run("cngdel 30 30 0");
        break;
    case 305: run("init4d 10"); break;
    case 306:
        run(" setf kfourd 50");
        run("setf mxdq -1");
        run(" monitor ");
        run("setf mxdq 2");
        run(" use fourd");
        run(" cngdel 30");
        break;
    case 311: run(" active 0 32767"); break;
    case 312: run(" inactive 0 32767"); break;
    case 313:
        if (useNZ == 1)
            run(" nzinactive 0 32767");
        else
            error_box("This has been done already");
        useNZ = 0;
        break;
    case 401: run("monitor"); break;
    case 501: run("v_maxwell 300"); break;
    case 502:
        run(" mov x mxdq");
        run("setf mxdq .25");
        run("pac 10 .00001 ");
        run("mov mxdq x");
        break;
    case 503:
        run(" mov x mxdq");
        run("setf mxdq 0.75");
        run("tpac 10 .00001 300 ");
        run("mov mxdq x");
        break;
    case 601:
        if (ORVAdrawhWnd) {
            ShowWindow(ORVAdrawhWnd, SW_SHOWNORMAL);
            UpdateWindow(ORVAdrawhWnd);
        }
        break;
    case 602:
        if (ORVAdrawhWnd) ShowWindow(ORVAdrawhWnd, SW_HIDE);
        break;
    default: break;
    }
    return 0;
}
