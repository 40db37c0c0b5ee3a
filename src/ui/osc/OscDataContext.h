#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>

#include "core/ViewModelBase.h"
#include "ui/binding/Binding.h"

// The data context of a form: the object its bindings start at. The bindings run through the
// hop "DataContext", so replacing the object re-reads every binding of the form, and no binding
// keeps following the object it replaced. A deleted object reads as none. UI thread only.
template <class T>
class OscDataContext : public ViewModelBase
{
public:
    explicit OscDataContext(QObject* parent = nullptr) : ViewModelBase(parent) {}

    T* Get() const { return m_object.data(); }
    void Set(T* object)
    {
        if (m_object.data() == object)
        {
            return;
        }
        emit PropertyChanging(Name());
        m_object = object;
        emit PropertyChanged(Name(), QVariant());
    }

    // The first hop of every binding of the form.
    static Binding::Hop<OscDataContext<T>, T> Hop()
    {
        return {Name(), [](OscDataContext<T>& context) -> T* { return context.Get(); }};
    }

private:
    static QString Name() { return QStringLiteral("DataContext"); }

    QPointer<T> m_object;
};
