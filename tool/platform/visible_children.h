// What assistive technology sees of a container (platform-internal): only
// the children that are not hidden, so a hidden control (or a hidden
// toolbar with its buttons) is not announced. A group box without a name of
// its own is named by its title.
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGroupBox>
#include <QList>
#include <QWidget>

namespace zel::ui {

class VisibleChildren : public QAccessibleWidget {
public:
    VisibleChildren(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    int childCount() const override { return static_cast<int>(Children().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> c = Children();
        return index >= 0 && index < c.size() ? QAccessible::queryAccessibleInterface(c[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child != nullptr ? static_cast<int>(Children().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            if (auto* box = qobject_cast<QGroupBox*>(widget()); box != nullptr && widget()->accessibleName().isEmpty())
                return box->title();
        return QAccessibleWidget::text(t);
    }

private:
    QList<QWidget*> Children() const
    {
        QList<QWidget*> out;
        for (QObject* o : widget()->children())
            if (auto* w = qobject_cast<QWidget*>(o); w != nullptr && !w->isWindow() && !w->isHidden())
                out.append(w);
        return out;
    }
};

}  // namespace zel::ui
