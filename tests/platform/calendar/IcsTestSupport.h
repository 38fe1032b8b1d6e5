#pragma once

// Reading calendar files back the way other calendar programs do: through
// libical, plus the unfolded content lines for exact property checks.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QRegularExpression>
#include <QTimeZone>

#include <libical/ical.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace kestrin::test {

struct IcsFile {
    QString path;
    std::shared_ptr<icalcomponent> calendar;
    QStringList lines; // unfolded content lines

    explicit IcsFile(const QString& filePath)
        : path(filePath)
    {
        QFile f(filePath);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray data = f.readAll();
        icalcomponent* parsed = icalparser_parse_string(data.constData());
        if (parsed)
            calendar.reset(parsed, icalcomponent_free);
        QString text = QString::fromUtf8(data);
        text.replace(QStringLiteral("\r\n "), QString()).replace(QStringLiteral("\n "), QString());
        for (QString line : text.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.endsWith(u'\r'))
                line.chop(1);
            lines.append(line);
        }
    }

    bool valid() const
    {
        return calendar && icalcomponent_isa(calendar.get()) == ICAL_VCALENDAR_COMPONENT
            && icalcomponent_count_errors(calendar.get()) == 0;
    }

    icalcomponent* first(icalcomponent_kind kind) const
    {
        return calendar ? icalcomponent_get_first_component(calendar.get(), kind) : nullptr;
    }

    // Every content line of the item whose name (before ';' or ':') is `name`,
    // outside nested components such as VALARM and VTIMEZONE unless asked.
    QStringList property(const QString& name, const QString& inside = QStringLiteral("VEVENT|VTODO")) const
    {
        QStringList out;
        QStringList stack;
        const QStringList wanted = inside.split(u'|');
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("BEGIN:"))) {
                stack.append(line.mid(6));
                continue;
            }
            if (line.startsWith(QStringLiteral("END:"))) {
                if (!stack.isEmpty())
                    stack.removeLast();
                continue;
            }
            if (stack.isEmpty() || !wanted.contains(stack.last()))
                continue;
            const qsizetype cut = line.indexOf(QRegularExpression(QStringLiteral("[;:]")));
            if (cut > 0 && line.left(cut) == name)
                out.append(line);
        }
        return out;
    }

    QString one(const QString& name, const QString& inside = QStringLiteral("VEVENT|VTODO")) const
    {
        const QStringList all = property(name, inside);
        return all.size() == 1 ? all.first() : QString();
    }
};

// The instant a DTSTART/DTEND/DUE value of the file stands for, resolved the
// way calendar programs do (through the file's own VTIMEZONE).
inline QDateTime instantOf(icaltimetype t)
{
    const icaltimezone* zone = t.zone ? t.zone : icaltimezone_get_utc_timezone();
    return QDateTime::fromSecsSinceEpoch(qint64(icaltime_as_timet_with_zone(t, zone)), QTimeZone::utc());
}

// Each VEVENT, VTODO and VTIMEZONE of a calendar file as libical writes it,
// keyed by kind, UID and RECURRENCE-ID (none for a master), to show which
// components a change touched.
inline std::map<QString, QString> componentsOf(const QString& path)
{
    std::map<QString, QString> out;
    const IcsFile file(path);
    if (!file.calendar)
        return out;
    for (icalcomponent_kind kind : {ICAL_VEVENT_COMPONENT, ICAL_VTODO_COMPONENT, ICAL_VTIMEZONE_COMPONENT}) {
        for (icalcomponent* c = icalcomponent_get_first_component(file.calendar.get(), kind); c;
             c = icalcomponent_get_next_component(file.calendar.get(), kind)) {
            QString key = QString::fromLatin1(icalcomponent_kind_to_string(kind));
            if (kind == ICAL_VTIMEZONE_COMPONENT) {
                key += u' ' + QString::fromUtf8(icalproperty_get_tzid(icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY)));
            } else {
                key += u' ' + QString::fromUtf8(icalcomponent_get_uid(c));
                if (icalproperty* rid = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY))
                    key += u' ' + QString::fromUtf8(icalproperty_get_value_as_string(rid));
            }
            char* text = icalcomponent_as_ical_string_r(c);
            out[key] = QString::fromUtf8(text);
            free(text);
        }
    }
    return out;
}

// .ics files in a folder, by name.
inline QStringList icsFilesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name);
}

// Every file in a folder, hidden ones included (leftover temporary files).
inline QStringList allFilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Runs `work` on a thread without the capabilities that let root ignore file
// modes, so that read-only and unreadable files act as they do for a user.
inline void runWithoutFileOverride(const std::function<void()>& work)
{
    std::exception_ptr failure;
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                data[cap / 32].effective &= ~(1u << (cap % 32));
            }
            syscall(SYS_capset, &header, data);
        }
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kestrin::test
