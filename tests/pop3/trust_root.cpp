// trust_root CERT.der: adds the certificate to the machine's trusted roots
// of the Wine prefix it runs in, as a test's own certificate authority.
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>

#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: trust_root CERT.der\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == nullptr) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> der;
    int c;
    while ((c = fgetc(file)) != EOF) der.push_back((unsigned char)c);
    fclose(file);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    if (store == nullptr) {
        fprintf(stderr, "cannot open the Root store: %lu\n", GetLastError());
        return 1;
    }
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (!added) fprintf(stderr, "cannot add the certificate: %lu\n", GetLastError());
    CertCloseStore(store, 0);
    return added ? 0 : 1;
}
