// SIGN: signs a finished archive and checks a signature with CryptoAPI.
// The functions are bound
// from advapi32.dll at run time, so that the program loads where CryptoAPI
// is missing. The private key is read from a key file into uncached,
// locked memory that is wiped before release; the key container used for
// the import is deleted again afterwards.
#include "kelda/core/kpe.h"
#include "kelda/core/sign.h"
#include "kelda/core/sign_platform.h"

#include <windows.h>
#include <wincrypt.h>

namespace {
const char kContainer[] = "Gravmoor_Kelda";
const char kProvider[] = "Microsoft Base Cryptographic Provider v1.0";

typedef BOOL(WINAPI* AcquireContextFn)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
typedef BOOL(WINAPI* CreateHashFn)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
typedef BOOL(WINAPI* DestroyHashFn)(HCRYPTHASH);
typedef BOOL(WINAPI* DestroyKeyFn)(HCRYPTKEY);
typedef BOOL(WINAPI* HashDataFn)(HCRYPTHASH, const BYTE*, DWORD, DWORD);
typedef BOOL(WINAPI* ImportKeyFn)(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*);
typedef BOOL(WINAPI* ReleaseContextFn)(HCRYPTPROV, DWORD);
typedef BOOL(WINAPI* SignHashFn)(HCRYPTHASH, DWORD, LPCSTR, DWORD, BYTE*, DWORD*);

struct Crypto {
    HMODULE library = nullptr;
    AcquireContextFn acquire = nullptr;
    CreateHashFn createHash = nullptr;
    DestroyHashFn destroyHash = nullptr;
    DestroyKeyFn destroyKey = nullptr;
    HashDataFn hashData = nullptr;
    ImportKeyFn importKey = nullptr;
    ReleaseContextFn release = nullptr;
    SignHashFn signHash = nullptr;

    bool Bind() {
        library = LoadLibraryA("advapi32.dll");
        if (!library) return false;
        acquire = reinterpret_cast<AcquireContextFn>(GetProcAddress(library, "CryptAcquireContextA"));
        createHash = reinterpret_cast<CreateHashFn>(GetProcAddress(library, "CryptCreateHash"));
        destroyHash = reinterpret_cast<DestroyHashFn>(GetProcAddress(library, "CryptDestroyHash"));
        destroyKey = reinterpret_cast<DestroyKeyFn>(GetProcAddress(library, "CryptDestroyKey"));
        hashData = reinterpret_cast<HashDataFn>(GetProcAddress(library, "CryptHashData"));
        importKey = reinterpret_cast<ImportKeyFn>(GetProcAddress(library, "CryptImportKey"));
        release = reinterpret_cast<ReleaseContextFn>(GetProcAddress(library, "CryptReleaseContext"));
        signHash = reinterpret_cast<SignHashFn>(GetProcAddress(library, "CryptSignHashA"));
        return acquire && createHash && destroyHash && destroyKey && hashData && importKey && release && signHash;
    }
};

// The sector size of the drive a path names (the current drive for paths
// without a drive letter); 512 when the drive does not tell.
DWORD SectorSizeOf(const char* path) {
    char root[4] = {0, ':', '\\', 0};
    const char* rootArg = nullptr;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
        root[0] = path[0];
        rootArg = root;
    }
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(rootArg, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) ||
        !bytesPerSector)
        return 512;
    return bytesPerSector;
}

// The private key's blob, in memory that is neither cached nor paged out.
struct KeyBlob {
    BYTE* buffer = nullptr;
    DWORD bufferSize = 0;  // whole sectors
    DWORD size = 0;        // the blob's
    bool locked = false;
};

// Reads the key blob unbuffered, so in whole sectors.
bool ReadKeyBlob(const char* path, KeyBlob* blob) {
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    do {
        DWORD size = GetFileSize(file, nullptr);
        if (size == INVALID_FILE_SIZE || size == 0 || size > 0x100000) break;
        DWORD sector = SectorSizeOf(path);
        blob->bufferSize = (size + sector - 1) / sector * sector;
        blob->buffer =
            static_cast<BYTE*>(VirtualAlloc(nullptr, blob->bufferSize, MEM_COMMIT, PAGE_READWRITE | PAGE_NOCACHE));
        if (!blob->buffer) break;
        blob->locked = VirtualLock(blob->buffer, blob->bufferSize) != 0;
        if (!blob->locked) break;
        DWORD read = 0;
        if (!ReadFile(file, blob->buffer, blob->bufferSize, &read, nullptr) || read != size) break;
        blob->size = size;
        ok = true;
    } while (false);
    // The error that failed the read, not one of closing the file.
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

void FreeKeyBlob(KeyBlob* blob) {
    if (!blob->buffer) return;
    SecureZeroMemory(blob->buffer, blob->bufferSize);
    if (blob->locked) VirtualUnlock(blob->buffer, blob->bufferSize);
    VirtualFree(blob->buffer, 0, MEM_RELEASE);
    blob->buffer = nullptr;
}

// Hashes the signed bytes of the mapped file. Version 1 covers the file from
// its first byte, with the fields that Authenticode signing changes read as
// zeros: the bytes between them are hashed piece by piece. The archive
// version covers the archive from its offset to the file's end.
bool HashSignedBytes(const Crypto& c, HCRYPTHASH hash, const BYTE* view, DWORD fileSize, uint32_t archiveOffset,
                     uint32_t signatureVersion) {
    KPELAYOUT layout;
    if (!KPeLayoutOf(view, fileSize, &layout)) return false;
    if (signatureVersion != SIGN_VERSION_FILE)
        return c.hashData(hash, view + archiveOffset, fileSize - archiveOffset, 0);
    static const BYTE zeros[8] = {};
    uint64_t cuts[2] = {layout.checksumAt, layout.securityAt};
    uint32_t lengths[2] = {4, 8};
    uint64_t done = 0;
    for (int k = 0; k < 2; ++k) {
        if (cuts[k] == KPE_NONE || cuts[k] + lengths[k] > layout.end) continue;
        if (!c.hashData(hash, view + done, static_cast<DWORD>(cuts[k] - done), 0) ||
            !c.hashData(hash, zeros, lengths[k], 0))
            return false;
        done = cuts[k] + lengths[k];
    }
    return c.hashData(hash, view + done, static_cast<DWORD>(layout.end - done), 0);
}
}  // namespace

bool SignArchiveFile(KOSFILE archiveFile, uint32_t archiveOffset, uint32_t signatureOffset, uint32_t* signatureSize,
                     uint32_t signatureVersion, const char* keyFilePath) {
    HANDLE archive = reinterpret_cast<HANDLE>(archiveFile);
    if (archive == INVALID_HANDLE_VALUE || !archive || !signatureSize || *signatureSize < 8 || !keyFilePath ||
        !*keyFilePath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Crypto c;
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    KeyBlob blob;
    HANDLE mapping = nullptr;
    BYTE* view = nullptr;
    bool ok = false;
    DWORD error = 0;

    do {
        if (!c.Bind()) break;
        if (!c.acquire(&provider, kContainer, kProvider, PROV_RSA_FULL, 0) &&
            !c.acquire(&provider, kContainer, kProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET))
            break;

        if (!ReadKeyBlob(keyFilePath, &blob)) break;
        if (!c.importKey(provider, blob.buffer, blob.size, 0, 0, &key)) break;

        mapping = CreateFileMappingA(archive, nullptr, PAGE_READWRITE, 0, 0, nullptr);
        if (!mapping) break;
        view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        if (!view) break;
        if (!c.createHash(provider, CALG_MD5, 0, 0, &hash)) break;

        DWORD high = 0;
        DWORD fileSize = GetFileSize(archive, &high);
        uint64_t needed = static_cast<uint64_t>(archiveOffset) + signatureOffset + *signatureSize;
        if (high || fileSize < needed) {
            SetLastError(ERROR_INVALID_DATA);
            break;
        }
        BYTE* area = view + archiveOffset + signatureOffset;
        ZeroMemory(area, *signatureSize);
        if (!HashSignedBytes(c, hash, view, fileSize, archiveOffset, signatureVersion)) break;
        DWORD words[2] = {signatureVersion, 0};
        CopyMemory(area, words, 8);
        DWORD length = *signatureSize - 8;
        if (!c.signHash(hash, AT_SIGNATURE, nullptr, 0, area + 8, &length)) break;
        *signatureSize = 8 + length;
        ok = true;
    } while (false);
    if (!ok) error = GetLastError();

    if (hash) c.destroyHash(hash);
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    if (key) c.destroyKey(key);
    FreeKeyBlob(&blob);
    if (provider) c.release(provider, 0);
    if (c.acquire) {
        HCRYPTPROV gone = 0;
        c.acquire(&gone, kContainer, kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
    if (c.library) FreeLibrary(c.library);
    if (!ok) SetLastError(error ? error : ERROR_INVALID_FUNCTION);
    return ok;
}

bool SignNewKeyFile(const char*, uint32_t) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

// The check: a verify-only context of the base provider, the public key
// imported, MD5 fed piece by piece.
struct SignVerifier {
    HMODULE library = nullptr;
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    BOOL(WINAPI* hashData)(HCRYPTHASH, const BYTE*, DWORD, DWORD) = nullptr;
    BOOL(WINAPI* verify)(HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCSTR, DWORD) = nullptr;
    BOOL(WINAPI* destroyHash)(HCRYPTHASH) = nullptr;
    BOOL(WINAPI* destroyKey)(HCRYPTKEY) = nullptr;
    BOOL(WINAPI* release)(HCRYPTPROV, DWORD) = nullptr;
    void Close() {
        if (hash && destroyHash) destroyHash(hash);
        if (key && destroyKey) destroyKey(key);
        if (provider && release) release(provider, 0);
        if (library) FreeLibrary(library);
    }
};

template <typename F>
static bool Bound(HMODULE library, const char* name, F* function) {
    *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return *function != nullptr;
}

SignVerifier* SignVerifyBegin(const uint8_t* publicKey, uint32_t size, bool* unsupported) {
    if (unsupported) *unsupported = false;
    SignVerifier* v = new SignVerifier;
    AcquireContextFn acquire = nullptr;
    ImportKeyFn importKey = nullptr;
    CreateHashFn createHash = nullptr;
    v->library = LoadLibraryA("advapi32.dll");
    bool bound = v->library && Bound(v->library, "CryptAcquireContextA", &acquire) &&
                 Bound(v->library, "CryptImportKey", &importKey) && Bound(v->library, "CryptCreateHash", &createHash) &&
                 Bound(v->library, "CryptHashData", &v->hashData) &&
                 Bound(v->library, "CryptVerifySignatureA", &v->verify) &&
                 Bound(v->library, "CryptDestroyHash", &v->destroyHash) &&
                 Bound(v->library, "CryptDestroyKey", &v->destroyKey) &&
                 Bound(v->library, "CryptReleaseContext", &v->release);
    // A system without CryptoAPI (or without its base provider) cannot check.
    if (!bound || !acquire(&v->provider, nullptr, kProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        v->provider = 0;
        v->Close();
        delete v;
        if (unsupported) *unsupported = true;
        return nullptr;
    }
    if (!importKey(v->provider, publicKey, size, 0, 0, &v->key) || !createHash(v->provider, CALG_MD5, 0, 0, &v->hash)) {
        v->Close();
        delete v;
        return nullptr;
    }
    return v;
}

bool SignVerifyData(SignVerifier* v, const uint8_t* data, uint32_t size) {
    return v->hashData(v->hash, data, size, 0) != 0;
}

bool SignVerifyEnd(SignVerifier* v, const uint8_t* signature, uint32_t size) {
    bool ok = v->verify(v->hash, signature, size, v->key, nullptr, 0) != 0;
    v->Close();
    delete v;
    return ok;
}
