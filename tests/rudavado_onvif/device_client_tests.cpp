// The device client against a canned server on loopback: clock offset, WS-Security, HTTP Digest
// on a 401, and transport failures.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <ctime>
#include <regex>

#include "RuDAVADO.h"
#include "loopback_http_server.h"
#include "onvif/device_client.h"
#include "onvif/rtsp_play.h"

using namespace rudavado::onvif;
using onvif_test::HttpRequest;
using onvif_test::HttpResponse;
using onvif_test::LoopbackHttpServer;

namespace {

std::string envelopeOf(const std::string& body) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

std::string clockReply(long long utc) {
    std::time_t t = static_cast<std::time_t>(utc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[512];
    std::snprintf(
        text, sizeof text,
        "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
        "<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second>"
        "</tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
        "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
        tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return envelopeOf(text);
}

std::string operationOf(const HttpRequest& r) {
    std::smatch m;
    static const std::regex body_child("<s:Body><tds:(\\w+)");
    return std::regex_search(r.body, m, body_child) ? m[1].str() : "";
}

std::string md5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string param(const std::string& header, const std::string& name) {
    std::smatch m;
    const std::regex quoted(name + "=\"([^\"]*)\"");
    const std::regex bare(name + "=([^, ]*)");
    if (std::regex_search(header, m, quoted) || std::regex_search(header, m, bare)) return m[1].str();
    return "";
}

}  // namespace

TEST(OnvifDeviceClient, UsernameTokenIsDatedByTheDeviceClock) {
    // The device runs an hour and a half ahead; its tokens must be dated by its clock.
    const long long skew = 5400;
    LoopbackHttpServer server([&](const HttpRequest& r) {
        HttpResponse out;
        if (operationOf(r) == "GetSystemDateAndTime") {
            out.body = clockReply(static_cast<long long>(std::time(nullptr)) + skew);
        } else {
            out.body = envelopeOf(
                "<tds:SystemRebootResponse><tds:Message>ok</tds:Message></tds:SystemRebootResponse>");
        }
        return out;
    });
    ASSERT_NE(server.port(), 0);
    DeviceClient client(server.url(), {"admin", "pw"});
    long long utc = 0;
    ASSERT_EQ(client.readClock(&utc), KPLPRC_ERR_NONE);
    EXPECT_NEAR(static_cast<double>(client.clockOffset()), static_cast<double>(skew), 2.0);
    ASSERT_EQ(client.reboot(), KPLPRC_ERR_NONE);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The clock is read without a login; the reboot carries a digest token, never the password.
    EXPECT_EQ(requests[0].body.find("UsernameToken"), std::string::npos);
    EXPECT_NE(requests[0]
                  .headers.at("content-type")
                  .find("action=\"http://www.onvif.org/ver10/device/wsdl/"
                        "GetSystemDateAndTime\""),
              std::string::npos);
    const std::string& reboot = requests[1].body;
    EXPECT_EQ(reboot.find(">pw<"), std::string::npos);
    std::smatch created;
    ASSERT_TRUE(std::regex_search(reboot, created, std::regex("<wsu:Created>([^<]+)</wsu:Created>")));
    const long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_TRUE(created[1].str() == formatUtc(now + skew) || created[1].str() == formatUtc(now + skew - 1))
        << created[1].str();
}

TEST(OnvifDeviceClient, HttpDigestAnswersA401ChallengeAndBasicGetsNoPassword) {
    const std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    bool basic_only = false;
    LoopbackHttpServer server([&](const HttpRequest& r) {
        HttpResponse out;
        auto auth = r.headers.find("authorization");
        if (auth == r.headers.end() || basic_only) {
            out.status = 401;
            out.headers.push_back(basic_only
                                      ? "WWW-Authenticate: Basic realm=\"cam\""
                                      : "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", nonce=\"" +
                                            nonce + "\", algorithm=MD5");
            return out;
        }
        const std::string& h = auth->second;
        const std::string ha1 = md5("admin:cam:pw");
        const std::string ha2 = md5("POST:" + param(h, "uri"));
        const std::string expected =
            md5(ha1 + ":" + nonce + ":" + param(h, "nc") + ":" + param(h, "cnonce") + ":auth:" + ha2);
        if (h.compare(0, 7, "Digest ") != 0 || param(h, "username") != "admin" ||
            param(h, "response") != expected) {
            out.status = 401;
            return out;
        }
        out.body = envelopeOf(
            "<tds:GetDeviceInformationResponse><tds:Manufacturer>M</tds:Manufacturer><tds:Model>KP-ONVIF-1</"
            "tds:Model>"
            "<tds:FirmwareVersion>2.1.0.7</tds:FirmwareVersion><tds:SerialNumber>S1</tds:SerialNumber>"
            "<tds:HardwareId>H2.1</tds:HardwareId></tds:GetDeviceInformationResponse>");
        return out;
    });
    DeviceClient client(server.url(), {"admin", "pw"});
    DeviceInformation info;
    ASSERT_EQ(client.getDeviceInformation(info), KPLPRC_ERR_NONE);
    EXPECT_EQ(info.model, "KP-ONVIF-1");
    EXPECT_EQ(info.firmware, "2.1.0.7");
    EXPECT_EQ(info.hardware, "H2.1");
    // Without a challenge no Authorization; curl's own negotiation adds one empty request.
    const auto requests = server.requests();
    ASSERT_LE(requests.size(), 3u);
    EXPECT_EQ(requests.front().headers.count("authorization"), 0u);
    EXPECT_EQ(requests.back().headers.at("authorization").compare(0, 7, "Digest "), 0);

    // A server that offers only Basic never sees the password: the call fails as refused login.
    basic_only = true;
    EXPECT_EQ(client.getDeviceInformation(info), KPLPRC_ERR_AUTH);
    for (const HttpRequest& r : server.requests()) {
        auto auth = r.headers.find("authorization");
        EXPECT_TRUE(auth == r.headers.end() || auth->second.compare(0, 6, "Basic ") != 0);
    }
}

TEST(OnvifDeviceClient, TransportFailuresAreBoundedAndNamed) {
    // Nobody listening: refused at once.
    int free_port = 0;
    {
        LoopbackHttpServer gone([](const HttpRequest&) { return HttpResponse(); });
        free_port = gone.port();
    }
    DeviceClient refused("http://127.0.0.1:" + std::to_string(free_port) + "/onvif/device_service", {});
    EXPECT_EQ(refused.readClock(), KPLPRC_ERR_REFUSED);

    // A device that takes the request and never answers: the call ends at its time-out.
    LoopbackHttpServer silent([](const HttpRequest&) {
        HttpResponse out;
        out.silent = true;
        return out;
    });
    DeviceClient client(silent.url(), {}, HttpTimeouts{1000, 300});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readClock(), KPLPRC_ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(OnvifDeviceClient, RepliesMissingTheirFieldsAreDeviceErrors) {
    std::string body;
    LoopbackHttpServer server([&](const HttpRequest&) {
        HttpResponse out;
        out.body = body;
        return out;
    });
    DeviceClient client(server.url(), {"admin", "pw"});
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"clock without UTC", envelopeOf("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime/>"
                                         "</tds:GetSystemDateAndTimeResponse>")},
        {"other response", envelopeOf("<tds:SystemRebootResponse/>")},
        {"truncated", clockReply(0).substr(0, 120)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        body = c.body;
        EXPECT_EQ(client.readClock(), KPLPRC_ERR_DEVICE);
    }
    // An upload address that is not the device's own HTTP is refused.
    body = envelopeOf(
        "<tds:StartFirmwareUpgradeResponse><tds:UploadUri>file:///etc/passwd</tds:UploadUri>"
        "<tds:UploadDelay>PT1S</tds:UploadDelay><tds:ExpectedDownTime>PT30S</tds:ExpectedDownTime>"
        "</tds:StartFirmwareUpgradeResponse>");
    FirmwareUpload upload;
    EXPECT_EQ(client.startFirmwareUpgrade(upload), KPLPRC_ERR_DEVICE);
    body = envelopeOf(
        "<tds:GetUsersResponse><tds:User><tt:Username>other</tt:Username>"
        "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:GetUsersResponse>");
    EXPECT_EQ(client.changePassword("new"), KPLPRC_ERR_DEVICE);
}

TEST(OnvifDeviceClient, SettingsRequestsCarryWhatTheDeviceNeeds) {
    LoopbackHttpServer server([&](const HttpRequest& r) {
        HttpResponse out;
        const std::string op = operationOf(r);
        if (op == "GetUsers") {
            out.body = envelopeOf(
                "<tds:GetUsersResponse><tds:User><tt:Username>admin</tt:Username>"
                "<tt:UserLevel>Administrator</tt:UserLevel></tds:User></tds:GetUsersResponse>");
        } else if (op == "SetNetworkInterfaces") {
            out.body = envelopeOf(
                "<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>true</tds:RebootNeeded>"
                "</tds:SetNetworkInterfacesResponse>");
        } else {
            out.body = envelopeOf("<tds:" + op + "Response/>");
        }
        return out;
    });
    DeviceClient client(server.url(), {"admin", "old"});
    ASSERT_EQ(client.setDateTime(1767323045, "UTC-8"), KPLPRC_ERR_NONE);
    ASSERT_EQ(client.changePassword("n<ew"), KPLPRC_ERR_NONE);
    EXPECT_EQ(client.credentials().password, "n<ew");
    NetworkSettings net;
    net.token = "eth0";
    net.ip = "192.168.1.70";
    net.prefix = 23;
    net.gateway = "192.168.1.1";
    bool reboot = false;
    ASSERT_EQ(client.setNetwork(net, reboot), KPLPRC_ERR_NONE);
    EXPECT_TRUE(reboot);
    ASSERT_EQ(client.factoryDefault(true), KPLPRC_ERR_NONE);

    const auto r = server.requests();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_NE(r[0].body.find("<tt:TZ>UTC-8</tt:TZ>"), std::string::npos);
    EXPECT_NE(r[0].body.find("<tt:Hour>3</tt:Hour><tt:Minute>4</tt:Minute><tt:Second>5</tt:Second>"),
              std::string::npos);
    EXPECT_NE(r[0].body.find("<tt:Year>2026</tt:Year><tt:Month>1</tt:Month><tt:Day>2</tt:Day>"),
              std::string::npos);
    EXPECT_NE(r[2].body.find("<tt:Username>admin</tt:Username><tt:Password>n&lt;ew</tt:Password>"
                             "<tt:UserLevel>Administrator</tt:UserLevel>"),
              std::string::npos);
    // The gateway first: after the new address the device may no longer answer at the old one.
    EXPECT_EQ(operationOf(r[3]), "SetNetworkDefaultGateway");
    EXPECT_NE(r[3].body.find("192.168.1.1"), std::string::npos);
    EXPECT_EQ(operationOf(r[4]), "SetNetworkInterfaces");
    EXPECT_NE(r[4].body.find("<tt:Address>192.168.1.70</tt:Address><tt:PrefixLength>23</tt:PrefixLength>"),
              std::string::npos);
    EXPECT_NE(r[5].body.find("<tds:FactoryDefault>Hard</tds:FactoryDefault>"), std::string::npos);
}

TEST(OnvifRtsp, LoginGoesIntoTheStreamAddressEncoded) {
    EXPECT_EQ(withLogin("rtsp://10.0.0.2:554/live", {"ad min", "p@ss:/"}),
              "rtsp://ad%20min:p%40ss%3A%2F@10.0.0.2:554/live");
    EXPECT_EQ(withLogin("rtsp://u:p@10.0.0.2/live", {"a", "b"}), "rtsp://u:p@10.0.0.2/live");
    EXPECT_EQ(withLogin("rtsp://10.0.0.2/live", {"", ""}), "rtsp://10.0.0.2/live");
    EXPECT_EQ(withLogin("http://10.0.0.2/live", {"a", "b"}), "http://10.0.0.2/live");
}
