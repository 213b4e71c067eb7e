// The fixed RSA certificate and keys, written out for a test.
#include "support/fixed_rsa_pair.h"

#include "support/temp_dir.h"

namespace quelma::testing {
namespace {

// openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj "/O=Quelmar tests/CN=localhost"
//   -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
constexpr char kCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDVzCCAj+gAwIBAgIUB2vJbwAMKUYAEDaFONPIaBSktKUwDQYJKoZIhvcNAQEL\n"
    "BQAwLDEWMBQGA1UECgwNUXVlbG1hciB0ZXN0czESMBAGA1UEAwwJbG9jYWxob3N0\n"
    "MCAXDTI2MTIwODExMTIzN1oYDzIxMjYxMTE0MTExMjM3WjAsMRYwFAYDVQQKDA1R\n"
    "dWVsbWFyIHRlc3RzMRIwEAYDVQQDDAlsb2NhbGhvc3QwggEiMA0GCSqGSIb3DQEB\n"
    "AQUAA4IBDwAwggEKAoIBAQCWCobL5NNLl0zsX4kuIscB7uGjcuMl1H0pawHJRslM\n"
    "fa9l3pqXYy8/kRuJXt4daZo14uSALmrkxRlTxJ8juO8unPhKl8PbQNkcKadY4rBT\n"
    "mdT0wied4Qh1cuNkZ9MdabyWXroCcOnpXIRPyBA5pl6k4/3LSKa8WfGziVixZblN\n"
    "ShyqhXruH3vdRBcKSWYyCqmZxp2/lQk+fqN3IX/0ZJmEuCfjK6dA3zTcjUN+B87E\n"
    "r32kHlPDCSV7C+SzJ/l1AM8loBaQ+OclXkyA+bN/XFtVDqnw+lpTlCGQBCadWa6H\n"
    "7O1SCMy8gM6xCxf9o15P3hmq5uRaJA+H8aXKeVn50epzAgMBAAGjbzBtMB0GA1Ud\n"
    "DgQWBBTxTmSJifj2PzFh331dcQ5tJeFsujAfBgNVHSMEGDAWgBTxTmSJifj2PzFh\n"
    "331dcQ5tJeFsujAPBgNVHRMBAf8EBTADAQH/MBoGA1UdEQQTMBGCCWxvY2FsaG9z\n"
    "dIcEfwAAATANBgkqhkiG9w0BAQsFAAOCAQEAFFcGLghD3pTr17gtFQD2D0wNtLQc\n"
    "1a9VAgLmOJFXj/VqNeWe8mm2xqCCp0DZeGojbZE7zuET0XBIvo2QTUq+U1OB+mEa\n"
    "FjdjN2Njh/cr0+9PpPHGI8ngZ2biHU4z247czgr9QtXMr9oyrfRf8zBjQL2d3LDZ\n"
    "Tkn2loKe8ME6GPBW25/klSOiCWxB473eHAdgknrYh5cGuNUJT6bTLAE9D/6s9KZW\n"
    "ymDglE+7miIOTDOcrICfb3PM2b+vmua8tNyWPxaU2xi7paVofzMoGeQrBYzS1wvW\n"
    "QHlGghkK94fqzBSpqLB/ZZ1gY26Kpza+VWMi1USiIlQwStjUCEYt8AFLgQ==\n"
    "-----END CERTIFICATE-----\n";

constexpr char kKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvAIBADANBgkqhkiG9w0BAQEFAASCBKYwggSiAgEAAoIBAQCWCobL5NNLl0zs\n"
    "X4kuIscB7uGjcuMl1H0pawHJRslMfa9l3pqXYy8/kRuJXt4daZo14uSALmrkxRlT\n"
    "xJ8juO8unPhKl8PbQNkcKadY4rBTmdT0wied4Qh1cuNkZ9MdabyWXroCcOnpXIRP\n"
    "yBA5pl6k4/3LSKa8WfGziVixZblNShyqhXruH3vdRBcKSWYyCqmZxp2/lQk+fqN3\n"
    "IX/0ZJmEuCfjK6dA3zTcjUN+B87Er32kHlPDCSV7C+SzJ/l1AM8loBaQ+OclXkyA\n"
    "+bN/XFtVDqnw+lpTlCGQBCadWa6H7O1SCMy8gM6xCxf9o15P3hmq5uRaJA+H8aXK\n"
    "eVn50epzAgMBAAECggEAAVnK6N8Af/e2u5IInB+4Bu5tnZkVLmwBTHQoKfW3Ljcb\n"
    "cyFT5vT/oeTeiJgQC9e9iaqnP/grAjA8ECL/A8VQcez710AShVDKI5TEaupvh/Ek\n"
    "l6d/z84M03HbVjYREny3M+taZVc649zvXACDFOHIjFd5G3Fl/uAYavNblw1BY865\n"
    "d1d4d1B5Cc3k2Ducbuxg2ffzCfR8fOAzPMAj+UImQRhZPsEHfGCvSg7FuVv0plby\n"
    "ITg+/tBJywKhFLGD7bYgct6shDDP4Th2XJulM6iFNR8tYZT2kPAMsuKXUKEC9Dmc\n"
    "hRhxig84R9aG2lIxX56Q/bNe2w/GnAtze5bhXQMVkQKBgQDLbQnxsqWCzVdGTZAJ\n"
    "Zt1oLfktA1YRz4PrGZZdNtkjsRNMV93lP6NcZfrx3pdsHAQFAMCjhfQfDehzHyHI\n"
    "HtFI3gbJM9+Md3j8k3MG9Z94rPS30PSD/kRFQlwe/+VgJKj0MAJ5rkz0BEGeVzM5\n"
    "n2dJZYP09ilfk5fMGPah0SzGFQKBgQC80Xgl9oNdmzxfADbnaMN7abgtFrPtS/gR\n"
    "VgDXgL7fKG0rxVO6c7V7SWtc2NpAr8mj9MaZN1GB9TMGQ+2f4eB8TS+yhU8ghdQj\n"
    "NK6s1xeg3ACPvBOoYg/NJS2VZ4JfNQbneGLnOv+ji3Xd8lm2j4OQzldpj/Z9sz1r\n"
    "CCH7BptYZwKBgBe5SK6aUfkWL3ZwdzrRd0K+EdAxEmmTVOQnIMUQL3SdIw4FNUiW\n"
    "ClwtPH3Worwl7EYVF2I6rgStH43FdLAc//VKh2oRlaGREVgLbh/Cp21wZj3Fra5z\n"
    "Cc019v5ag4qZ2+ZWbwN301ul320y6DNxJp+FqkT4LE0MLmjMBH9MoLcdAoGAbTgp\n"
    "bKQ0hq/l8vn3yFHESZ30iDhKqae4/aYm5IE3Z3RF+fyxmveVcZQdg154mNRWKf3L\n"
    "5xKllivUcPpX+JS6uowXXAdapvBirl6p75aXt1erB3l+UXcvtrWbsYFnW1UcAkaT\n"
    "xzdMajigXFr0Y/KN4vRIgephZYKJs2DH7yF6OF8CgYB1JuRFP+XpDSp5LyYVgUQc\n"
    "ykU/Km5+auHgZF3uOS4GsLdGEKuRLAP9tQcVuLbxZ6LQFF978bgo9v5x4e54paQ9\n"
    "ITMpYZCO769Td+IqHx5//YYptf7YyfkBOWEeBvfsHDcsT5Dzqvuz/gNDjh/Sf/r/\n"
    "tG7+Gj1R+JzjYmVGgyozWg==\n"
    "-----END PRIVATE KEY-----\n";

// openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
constexpr char kOtherKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQDZ3HTMMS3Zy34P\n"
    "T6uY/Frd5vgZMQetUcgGLwXsX2DXZb8x9p6NVXOXJHrUnZHW+1HRNZK9yw2+Bj/E\n"
    "mZ6J9krf80rzv5XAAA87b2gI7tDvOwKRFPkUoWR2eJWy1MZL05Y/SALOTlh9EfFd\n"
    "325S4z0apaHffEPMA4IY5ZRHOzFAenhclzQfHDJiPayEUNyyjShj/w9hmy2dVQca\n"
    "7d0p7FSwQyf2oMKaPR6s/8e7Bv/r1Pge/ZQcnDZZi6N2gakrDciCaYQZ1vWI3870\n"
    "o01LyF6d9VvhmrJiUkXdU3lDQtJwkj79ShEyLmO16O9oyJYBKuUWucuWHgzZRe9z\n"
    "O/brbEpTAgMBAAECggEAHA7tCflRfuna3+zyXD8wEsEy9cefRf6w5L78o8864TLs\n"
    "92ncTLaTLwWXPjfW9xmiFXAxaHk02WLjppXkWb9bMFGctxzXFAXN8GkuPGxJg24V\n"
    "rArH85S/pBRurzwBF/X1tUu4dMqZUe5UKDNk+Y7jqUFowig2cRmIkV1MBgqFEtkW\n"
    "PS/GPEfHxMZY0n/ZqqXJ8R+gkWWXGJCuc0fF5yGuK7uvrAcwhWpflKgeJ66K0MoF\n"
    "wvnwghXPPlLyubCREyuUEdeoE8N/UGqdqzysVVaXB5Lpjd3TSQm3S8mckaZs6ZfJ\n"
    "p+j27kiGKsyTuZJvp859EzGB8l4GifGTsDWULfRoGQKBgQDwPk6ft48yGly4TLe7\n"
    "p/qoqrBmgvAAk1IyNXPy8TiXwchUk7vBFjkOZEASxmGbneRkbvkJimea8AfPtq7O\n"
    "0jFDL8lvla3eDUHxiwaGxxi5wFkb9Ew0TaBMWaNpFPt1MKOI55cMqoRZP8LW8MJM\n"
    "ASAtheFjnufyp4z+8jFNTygW6wKBgQDoJlnTHCpKb5O/Age8xUEmuSdM/AX0JosL\n"
    "AZXX3/Bfo6UbyuZx8hYj7+QnbU7MxBRwxx+BTff3r9/oSy5R7lKiLyHlEUS0bYfP\n"
    "+xhG47ZSEzhmTRO9IDSUm0Wnp+MLyG0mOUmvw+5kE6UWHR7s3Vrtn5kt15P59FTB\n"
    "cD70axGQOQKBgEnMmhJuLMrTVlA3IOnAfDt705xp9Jf4qXNLAEdM2nmjyYpRp4d0\n"
    "8Cn/mb8quak4I4TGojHQFmt9+KhSEfjukLt23oYskLB5mhw8/NBCMNI+yCDSNuaK\n"
    "QgeyMYSCMYyaWGIh4kC90NIpyAyHAOigH+ZcDhSwJ8het+1JMOPywPnpAoGBAIKt\n"
    "i+StNxUdh8J+hxJ4yvrcQMYyG7vasmwooUuacDm16Wwio+PCTTo/gGO9QR08xvDQ\n"
    "9egYlpvjcZvWLiXKjNNkyqSiOtWBznCBvKGy7t92mEnl21Wbul1opiYA+GqakO5y\n"
    "UwtQtHG7KTOwgsb8t4GJVHWco1yRb+BPqfB2ELXpAoGAVMi41PoK3ni67a+SWIZi\n"
    "2a1X9PMCs17uJBmT3b4tuJVFTwVSLH41H1hUA9ayJYbM4TBcrtAZkd4hZ5C5eYYh\n"
    "o1YqC9ZUswK6uEmPGzcTTUNRT+jRaVeehgcgrnvZ5J5c2P74UHizQLBb9lMty3TK\n"
    "TQWXjmAipfsfdFkETlxCzkM=\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace

FixedRsaPair::FixedRsaPair(const std::string& dir)
    : cert(dir + "fixed-rsa.crt"), key(dir + "fixed-rsa.key"), otherKey(dir + "fixed-other-rsa.key") {
  WriteAll(cert, kCertificate);
  WriteAll(key, kKey);
  WriteAll(otherKey, kOtherKey);
}

}  // namespace quelma::testing
