/*
 * Asks systemd's manager over the system bus and turns the replies into plain structs. A read of
 * one unit first gets the unit's object path from LoadUnit, then asks that object for properties;
 * the lists and the start and stop jobs go straight to the manager. Requests run through
 * Uninterrupted; a failed one ends in Raise, and a reply that cannot be parsed ends in CheckRead.
 * Replies are read strictly in order, container by container, so a type string and the reads that
 * follow it must change together.
 */
#include "platform/systemd/SystemdBus.h"

#include "platform/ServiceError.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <systemd/sd-bus.h>

namespace platform::systemd {

namespace {

constexpr const char* Destination = "org.freedesktop.systemd1";
constexpr const char* ManagerPath = "/org/freedesktop/systemd1";
constexpr const char* ManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* UnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* ServiceInterface = "org.freedesktop.systemd1.Service";

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error freed on every path. Value-initialised, it is SD_BUS_ERROR_NULL (no name, no
// message, nothing to free), which as a compound literal is not C++.
struct BusError {
    sd_bus_error error{};
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
};

// Prefers the D-Bus error's message, then its name, and falls back to the system's text when the
// failure carries no D-Bus error. The result is a negative errno, as sd-bus returns it, hence the
// change of sign.
[[noreturn]] void Raise(int result, const BusError& busError) {
    const sd_bus_error& error = busError.error;
    if (error.message && *error.message)
        throw ServiceError(error.message, error.name ? error.name : "");
    if (error.name && *error.name)
        throw ServiceError(error.name, error.name);
    throw ServiceError(std::strerror(-result));
}

// A call interrupted by a signal (the operator's stop, which the program serves at its own
// time) is made again: sd-bus gives up its wait for the reply with EINTR. Every call made here is
// a reading or a job queued in "replace" mode, so making it twice changes nothing.
template <typename Call> int Uninterrupted(BusError& error, Call call) {
    for (;;) {
        int result = call(&error.error);
        if (result != -EINTR)
            return result;
        // The next attempt must start from an unset error, and what the interrupted one left is
        // freed first so that it does not leak.
        sd_bus_error_free(&error.error);
        error.error = {};
    }
}

// A reply that does not have the shape systemd documents.
void CheckRead(int result) {
    // Zero passes: sd-bus returns it at the end of a container, and the loops test for it
    // themselves.
    if (result < 0)
        throw ServiceError(std::string("Risposta non valida del gestore dei servizi: ") +
                           std::strerror(-result));
}

// The arguments go on to a C variadic function, which cannot check them: they must be plain C
// values that match the type string in number and order, so strings are passed as c_str().
template <typename... Args>
Message Call(sd_bus* bus, const char* path, const char* interface, const char* member, const char* types,
             Args... args) {
    BusError error;
    sd_bus_message* raw = nullptr;
    int result = Uninterrupted(error, [&](sd_bus_error* failure) {
        return sd_bus_call_method(bus, Destination, path, interface, member, failure, &raw, types, args...);
    });
    // Owned before the result is looked at, so the message is released even when Raise throws. A
    // null pointer is fine here, as unique_ptr does not call its deleter on it.
    Message reply(raw);
    if (result < 0)
        Raise(result, error);
    return reply;
}

template <typename... Args>
Message CallManager(sd_bus* bus, const char* member, const char* types, Args... args) {
    return Call(bus, ManagerPath, ManagerInterface, member, types, args...);
}

} // namespace

std::unique_ptr<SystemdBus> SystemdBus::OpenSystem() {
    sd_bus* bus = nullptr;
    int result = sd_bus_open_system(&bus);
    if (result < 0)
        throw ServiceError(std::string("Bus di sistema non raggiungibile: ") + std::strerror(-result));
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<SystemdBus>(new SystemdBus(bus));
}

SystemdBus::~SystemdBus() {
    // Messages still queued are sent before the connection closes and its reference is dropped.
    sd_bus_flush_close_unref(m_bus);
}

std::vector<ListedUnit> SystemdBus::ListUnits() {
    Message reply = CallManager(m_bus, "ListUnits", "");
    std::vector<ListedUnit> units;
    CheckRead(sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(ssssssouso)"));
    for (;;) {
        const char *name, *description, *loadState, *activeState, *subState, *followed, *unitPath;
        const char *jobType, *jobPath;
        uint32_t jobId = 0;
        int result =
            sd_bus_message_read(reply.get(), "(ssssssouso)", &name, &description, &loadState, &activeState,
                                &subState, &followed, &unitPath, &jobId, &jobType, &jobPath);
        CheckRead(result);
        if (result == 0)
            break;
        // The strings point into the reply, which goes when the method returns; building the row
        // copies them.
        units.push_back({name, description, loadState, activeState, subState, jobId});
    }
    // Leaving a container fails when part of it is unread, so this also confirms that the loop
    // reached the end.
    CheckRead(sd_bus_message_exit_container(reply.get()));
    return units;
}

std::vector<ListedUnitFile> SystemdBus::ListUnitFiles() {
    Message reply = CallManager(m_bus, "ListUnitFiles", "");
    std::vector<ListedUnitFile> files;
    CheckRead(sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(ss)"));
    for (;;) {
        const char *path, *state;
        int result = sd_bus_message_read(reply.get(), "(ss)", &path, &state);
        CheckRead(result);
        if (result == 0)
            break;
        std::string_view file(path);
        // "/usr/lib/systemd/system/cron.service" becomes "cron.service"; a path without a slash is
        // kept whole.
        size_t slash = file.rfind('/');
        files.push_back(
            {std::string(slash == std::string_view::npos ? file : file.substr(slash + 1)), state});
    }
    CheckRead(sd_bus_message_exit_container(reply.get()));
    return files;
}

// Gives the object path that the property calls need. It is copied into a string, as the text read
// belongs to the reply.
std::string SystemdBus::LoadUnit(const std::string& unitName) {
    Message reply = CallManager(m_bus, "LoadUnit", "s", unitName.c_str());
    const char* path = nullptr;
    CheckRead(sd_bus_message_read(reply.get(), "o", &path));
    return path;
}

UnitStatus SystemdBus::ReadStatus(const std::string& unitName) {
    std::string path = LoadUnit(unitName);
    UnitStatus status;
    {
        Message reply =
            Call(m_bus, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll", "s", UnitInterface);
        CheckRead(sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "{sv}"));
        int result;
        // Returns a positive number for an entry, 0 at the end of the array and a negative one on
        // failure; the last two both end the loop, so the result is checked after it.
        while ((result = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
            const char* key = nullptr;
            CheckRead(sd_bus_message_read_basic(reply.get(), SD_BUS_TYPE_STRING, &key));
            std::string_view name(key);
            const char* text = nullptr;
            if (name == "ActiveState" || name == "SubState") {
                CheckRead(sd_bus_message_read(reply.get(), "v", "s", &text));
                (name == "ActiveState" ? status.activeState : status.subState) = text;
            } else if (name == "CanStop") {
                // sd-bus stores a boolean as an int, so it needs an int to write to; a bool would
                // be too small.
                int canStop = 1;
                CheckRead(sd_bus_message_read(reply.get(), "v", "b", &canStop));
                status.canStop = canStop != 0;
            } else if (name == "Job") {
                // The property is a pair of job id and object path, with id 0 when no job is
                // pending. The path must be read to get past it, but is not used.
                CheckRead(sd_bus_message_read(reply.get(), "v", "(uo)", &status.jobId, &text));
            } else {
                // A value nobody wants must still be consumed, or leaving the entry below would
                // fail.
                CheckRead(sd_bus_message_skip(reply.get(), "v"));
            }
            CheckRead(sd_bus_message_exit_container(reply.get()));
        }
        CheckRead(result);
        CheckRead(sd_bus_message_exit_container(reply.get()));
    }
    // The timeouts belong to the Service interface, so the GetAll above, made for the Unit
    // interface, does not bring them. They are fetched one by one, after the state, and a unit
    // without that interface, such as a socket, makes this step raise.
    for (auto [name, field] : {std::pair{"TimeoutStartUSec", &status.timeoutStartUSec},
                               std::pair{"TimeoutStopUSec", &status.timeoutStopUSec}}) {
        BusError error;
        const char* property = name; // a structured binding cannot be captured
        uint64_t* value = field;
        int result = Uninterrupted(error, [&](sd_bus_error* failure) {
            return sd_bus_get_property_trivial(m_bus, Destination, path.c_str(), ServiceInterface, property,
                                               failure, SD_BUS_TYPE_UINT64, value);
        });
        if (result < 0)
            Raise(result, error);
    }
    return status;
}

UnitConfig SystemdBus::ReadConfig(const std::string& unitName) {
    std::string path = LoadUnit(unitName);
    UnitConfig config;
    // Reads one string property into a std::string. sd-bus allocates the text and leaves it to the
    // caller, hence the free after the copy.
    auto readText = [&](const char* interface, const char* name) {
        BusError error;
        char* text = nullptr;
        int result = Uninterrupted(error, [&](sd_bus_error* failure) {
            return sd_bus_get_property_string(m_bus, Destination, path.c_str(), interface, name, failure,
                                              &text);
        });
        if (result < 0)
            Raise(result, error);
        std::string value(text);
        free(text);
        return value;
    };
    config.unitFileState = readText(UnitInterface, "UnitFileState");
    config.user = readText(ServiceInterface, "User");

    BusError error;
    sd_bus_message* raw = nullptr;
    int result = Uninterrupted(error, [&](sd_bus_error* failure) {
        // The type string is the signature the property must have; a different one comes back as
        // an error, not as data to be misread.
        return sd_bus_get_property(m_bus, Destination, path.c_str(), ServiceInterface, "ExecStart", failure,
                                   &raw, "a(sasbttttuii)");
    });
    Message reply(raw);
    if (result < 0)
        Raise(result, error);
    // Each ExecStart line: program, arguments, ignore-failure flag, then times and status.
    CheckRead(sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(sasbttttuii)"));
    // Only the first command is entered. With no ExecStart line the result is 0 and the path stays
    // empty. The containers are not left afterwards, because the reply is dropped with the rest
    // unread.
    result = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_STRUCT, "sasbttttuii");
    CheckRead(result);
    if (result > 0) {
        const char* program = nullptr;
        CheckRead(sd_bus_message_read_basic(reply.get(), SD_BUS_TYPE_STRING, &program));
        config.executablePath = program;
    }
    return config;
}

// Asks for this one property alone, without the GetAll and the timeout reads of ReadStatus, so it
// also works for units that are not services.
bool SystemdBus::ReadCanStop(const std::string& unitName) {
    std::string path = LoadUnit(unitName);
    BusError error;
    int canStop = 1;
    int result = Uninterrupted(error, [&](sd_bus_error* failure) {
        return sd_bus_get_property_trivial(m_bus, Destination, path.c_str(), UnitInterface, "CanStop",
                                           failure, SD_BUS_TYPE_BOOLEAN, &canStop);
    });
    if (result < 0)
        Raise(result, error);
    return canStop != 0;
}

// The reply carries the new job's path, which is dropped. Returning does not mean that the service
// runs: while the job is pending, ReadStatus shows its id in jobId.
void SystemdBus::StartUnit(const std::string& unitName) {
    CallManager(m_bus, "StartUnit", "ss", unitName.c_str(), "replace");
}

// As with StartUnit, the unit may still be running on return. "replace" lets the new job take the
// place of a conflicting one already queued, such as a start.
void SystemdBus::StopUnit(const std::string& unitName) {
    CallManager(m_bus, "StopUnit", "ss", unitName.c_str(), "replace");
}

} // namespace platform::systemd
