/* Stands in for a new release in the update test under Wine: a Windows
 * program that, once started, writes its own full path (UTF-8) to
 * "started.marker" in its folder and ends. The test reads the marker to know
 * that the updated program was started, and from where. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int main(void)
{
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(NULL, self, 32768);
    if (n == 0 || n >= 32768)
        return 1;
    wchar_t marker[32768];
    wcscpy(marker, self);
    wchar_t *slash = wcsrchr(marker, L'\\');
    if (!slash)
        return 1;
    wcscpy(slash + 1, L"started.marker");
    char utf8[4 * 32768];
    const int len = WideCharToMultiByte(CP_UTF8, 0, self, (int)n, utf8, (int)sizeof utf8, NULL, NULL);
    FILE *f = _wfopen(marker, L"wb");
    if (!f)
        return 1;
    fwrite(utf8, 1, (size_t)len, f);
    return fclose(f) == 0 ? 0 : 1;
}
