/*
 * Presents the node tree from DescribeContent to ATK as GObject accessibles below a GTK drawing
 * area. An AtkTree belongs to the surface widget, keeps one object with its last facts per key,
 * and stays empty until the surface is first asked for its children. From then on content changes
 * start a short timer, whose refresh describes the window anew and signals the differences. ATK
 * callbacks answer from the stored facts, while actions travel back through the main loop to
 * DoAccessibleAction. AccessibleSurfaceDetach must run before the window object dies, because the
 * tree holds a plain pointer to it.
 */
#include "kit/AccessibleAtk.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/Accessible.h"
#include "kit/Edit.h"
#include "kit/Host.h"
#include "kit/WindowImplBase.h"

namespace kit {
class AtkTree;
}

// ---- GObject types (C linkage style names, as GObject expects)

extern "C" {

// One control (or link, or combo item). Subtypes add AtkValue (progress bars) and AtkText
// (texts, labels and entries).
struct KitNodeAccessible {
  // The parent instance must stay the first member: GObject treats a pointer to this struct as a
  // pointer to its parent type.
  AtkObject parent;
  // Not owned. Null once the node is gone or the tree is dropped, which makes the object defunct
  // while clients may still hold references.
  kit::AtkTree* tree;
  // Owned, and kept behind a pointer because GObject allocates the instance without running C++
  // constructors; finalize deletes it.
  kit::AccessibleKey* key;
};
struct KitNodeAccessibleClass {
  AtkObjectClass parent_class;
};
struct KitValueAccessible {
  // The subtypes add interfaces but no fields, so AsNode can treat them as a KitNodeAccessible.
  KitNodeAccessible parent;
};
struct KitValueAccessibleClass {
  KitNodeAccessibleClass parent_class;
};
struct KitTextAccessible {
  KitNodeAccessible parent;
};
struct KitTextAccessibleClass {
  KitNodeAccessibleClass parent_class;
};

// The drawing surface and its accessible object (the parent of the top nodes).
struct KitSurface {
  GtkDrawingArea parent;
};
struct KitSurfaceClass {
  GtkDrawingAreaClass parent_class;
};
struct KitSurfaceAccessible {
  GtkWidgetAccessible parent;
};
struct KitSurfaceAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

}  // extern "C"

namespace kit {

// The accessible objects of one window, keyed by node, with the description they show.
class AtkTree {
 public:
  AtkTree(WindowImplBase* window, GtkWidget* surface) : window_(window), surface_(surface) {}
  ~AtkTree() {
    // The pending sources hold a plain pointer to this tree, so they must be removed before it
    // goes.
    if (idle_ != 0) g_source_remove(idle_);
    for (guint id : actions_) g_source_remove(id);
    DropAll();
  }
  AtkTree(const AtkTree&) = delete;
  AtkTree& operator=(const AtkTree&) = delete;

  // Cuts the tree off from its window while the surface widget may live on. With window_ null,
  // Changed, Refresh and QueueAction do nothing, and Top returns an empty list.
  void Detach() {
    window_ = nullptr;
    if (idle_ != 0) g_source_remove(idle_);
    idle_ = 0;
    for (guint id : actions_) g_source_remove(id);
    actions_.clear();
    DropAll();
    top_.clear();
  }

  // Called when the content may have changed; changes within 50 ms make one update (an
  // animation repaints often).
  void Changed() {
    // A running timer is left alone, not restarted, so steady repainting cannot put the update off
    // for ever: changes at 0, 10 and 40 ms give one refresh about 50 ms after the first. Before
    // the tree is active nothing is scheduled.
    if (!active_ || window_ == nullptr || idle_ != 0) return;
    idle_ = g_timeout_add(50, OnIdle, this);
  }

  // The nodes at the top (children of the surface's object); the first call makes the tree
  // active.
  const std::vector<AccessibleKey>& Top() {
    if (!active_) {
      // Set before Refresh, whose signals can make a listener ask for the top nodes again; that
      // nested call must not start another first refresh.
      active_ = true;
      Refresh();
    }
    return top_;
  }

  // The returned object is borrowed from the tree; callers that hand it to ATK as a child add
  // their own reference.
  AtkObject* ObjectFor(const AccessibleKey& k) const {
    auto it = objects_.find(k);
    return it == objects_.end() ? nullptr : it->second.object;
  }
  // Points into the map entry and is valid until that entry is erased; a refresh can also change
  // the facts behind it.
  const AccessibleFacts* NodeFor(const AccessibleKey& k) const {
    auto it = objects_.find(k);
    return it == objects_.end() ? nullptr : &it->second.node;
  }
  const std::vector<AccessibleKey>* ChildrenOf(const AccessibleKey& k) const {
    auto it = objects_.find(k);
    return it == objects_.end() ? nullptr : &it->second.children;
  }
  // The parent's key of a node, and whether it has one (false: the surface is the parent).
  bool ParentOf(const AccessibleKey& k, AccessibleKey* parent) const {
    auto it = objects_.find(k);
    if (it == objects_.end() || !it->second.has_parent) return false;
    *parent = it->second.parent;
    return true;
  }
  GtkWidget* Surface() const { return surface_; }
  bool Live() const { return window_ != nullptr; }
  // Layout pixels to GDK pixels: the host's device scale without GDK's own scale factor (a text
  // resolution above 96 dpi enlarges the window).
  double Zoom() const {
    if (window_ == nullptr || window_->GetHost() == nullptr || surface_ == nullptr) return 1.0;
    // At least 1, so the division below is always defined. With a host scale of 2.5 and a GDK
    // factor of 2, the zoom is 1.25.
    const int gdk_scale = std::max(1, gtk_widget_get_scale_factor(surface_));
    return window_->GetHost()->DeviceScale() / gdk_scale;
  }

  // Queues action `index` of node `k`; it runs from the main loop so a modal box it opens does
  // not hold the caller.
  bool QueueAction(const AccessibleKey& k, int index) {
    // Checks against the last description only. DoAccessibleAction checks again on a fresh one
    // when the job runs, since the control may have changed or gone by then.
    const AccessibleFacts* n = NodeFor(k);
    if (window_ == nullptr || n == nullptr || index < 0 ||
        static_cast<size_t>(index) >= n->actions.size() || !n->states.enabled)
      return false;
    auto* job = new Job{this, k, index, 0};
    // The source id is known only after the call and is stored in the job so that OnAction can
    // find itself in actions_. The destroy callback frees the job both after it has run and when
    // g_source_remove cancels it.
    job->source = g_idle_add_full(G_PRIORITY_DEFAULT, OnAction, job,
                                  [](gpointer p) { delete static_cast<Job*>(p); });
    actions_.push_back(job->source);
    return true;
  }

  void Refresh();

 private:
  struct Entry {
    // The tree's own reference, given back when the entry is erased or in DropAll.
    AtkObject* object = nullptr;
    AccessibleFacts node;
    // Child keys in visual order as last announced; UpdateChildren compares the next description
    // with them.
    std::vector<AccessibleKey> children;
    AccessibleKey parent;
    bool has_parent = false;
    // Cleared at the start of a refresh and set by Update; entries still unset afterwards are
    // removed.
    bool seen = false;
  };
  struct Job {
    AtkTree* tree;
    AccessibleKey key;
    int index;
    guint source;
  };

  static gboolean OnIdle(gpointer self) {
    auto* t = static_cast<AtkTree*>(self);
    // Cleared first, because this source ends on return and its id must not be removed later; it
    // also lets a change during the refresh start a new timer.
    t->idle_ = 0;
    t->Refresh();
    return G_SOURCE_REMOVE;
  }

  static gboolean OnAction(gpointer p) {
    auto* job = static_cast<Job*>(p);
    AtkTree* t = job->tree;
    auto& list = t->actions_;
    // Taken off the list before the action runs. The action may detach or destroy the tree, which
    // removes the listed sources, and that would free this job while its key is still in use.
    list.erase(std::remove(list.begin(), list.end(), job->source), list.end());
    // The tree may be gone when this returns, so nothing after it may use t.
    if (t->window_ != nullptr) DoAccessibleAction(*t->window_, job->key, job->index);
    return G_SOURCE_REMOVE;
  }

  AtkObject* Create(const AccessibleNode& n, AtkObject* parent);
  void Update(const AccessibleNode& n, AtkObject* parent, const AccessibleKey* parent_key);
  // The native entries beside the surface (GtkHost marks them "kit-edit") take their edit's
  // name; only while an assistive technology listens, so no entry object is made otherwise.
  void NameNativeEntries();
  void UpdateChildren(AtkObject* owner, std::vector<AccessibleKey>& old_keys,
                      const std::vector<AccessibleNode>& now);
  void DropAll();

  // Null after Detach.
  WindowImplBase* window_;
  GtkWidget* surface_;
  // Set by the first call of Top and not cleared again; until then no node objects exist.
  bool active_ = false;
  // Id of the pending refresh timer, 0 when there is none.
  guint idle_ = 0;
  // Ids of the actions that are queued but have not started.
  std::vector<guint> actions_;
  // A map keeps its entries in place while others are added or erased, which Update relies on when
  // it recurses with a reference to its entry.
  std::map<AccessibleKey, Entry> objects_;
  std::vector<AccessibleKey> top_;
};

}  // namespace kit

// ---- node objects

extern "C" {

// Declared ahead because the type macros below name these functions.
static void kit_node_accessible_component_init(AtkComponentIface* iface);
static void kit_node_accessible_action_init(AtkActionIface* iface);
static void kit_value_accessible_value_init(AtkValueIface* iface);
static void kit_text_accessible_text_init(AtkTextIface* iface);

// The macros define the get_type functions and the parent class pointers. The value and text types
// derive from the node type and so inherit its component and action interfaces.
G_DEFINE_TYPE_WITH_CODE(KitNodeAccessible, kit_node_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT,
                                              kit_node_accessible_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, kit_node_accessible_action_init))
G_DEFINE_TYPE_WITH_CODE(KitValueAccessible, kit_value_accessible, kit_node_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, kit_value_accessible_value_init))
G_DEFINE_TYPE_WITH_CODE(KitTextAccessible, kit_text_accessible, kit_node_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, kit_text_accessible_text_init))

}  // extern "C"

namespace {

// Gives null for a null pointer or an object of another type, so callers need a single test.
KitNodeAccessible* AsNode(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_TYPE(p, kit_node_accessible_get_type())
             ? reinterpret_cast<KitNodeAccessible*>(p)
             : nullptr;
}

// Null means defunct: the object was dropped or its key is no longer in the tree. Callbacks then
// answer with a neutral value such as 0 or an empty string.
const kit::AccessibleFacts* NodeOf(gpointer p) {
  KitNodeAccessible* n = AsNode(p);
  if (n == nullptr || n->tree == nullptr || n->key == nullptr) return nullptr;
  return n->tree->NodeFor(*n->key);
}

}  // namespace

extern "C" {

static void kit_node_accessible_init(KitNodeAccessible* self) {
  self->tree = nullptr;
  self->key = nullptr;
}

static void kit_node_accessible_finalize(GObject* object) {
  auto* self = reinterpret_cast<KitNodeAccessible*>(object);
  // Runs when the last reference goes, which may be a client's and long after the tree has let go,
  // so it uses nothing but the key.
  delete self->key;
  self->key = nullptr;
  G_OBJECT_CLASS(kit_node_accessible_parent_class)->finalize(object);
}

static gint kit_node_accessible_get_n_children(AtkObject* obj) {
  KitNodeAccessible* n = AsNode(obj);
  if (n == nullptr || n->tree == nullptr) return 0;
  const auto* kids = n->tree->ChildrenOf(*n->key);
  return kids == nullptr ? 0 : static_cast<gint>(kids->size());
}

static AtkObject* kit_node_accessible_ref_child(AtkObject* obj, gint i) {
  KitNodeAccessible* n = AsNode(obj);
  if (n == nullptr || n->tree == nullptr) return nullptr;
  const auto* kids = n->tree->ChildrenOf(*n->key);
  if (kids == nullptr || i < 0 || static_cast<size_t>(i) >= kids->size()) return nullptr;
  AtkObject* child = n->tree->ObjectFor((*kids)[static_cast<size_t>(i)]);
  // ATK expects a new reference here, which the caller releases.
  return child != nullptr ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}

static gint kit_node_accessible_get_index_in_parent(AtkObject* obj) {
  KitNodeAccessible* n = AsNode(obj);
  if (n == nullptr || n->tree == nullptr) return -1;
  kit::AccessibleKey parent;
  const std::vector<kit::AccessibleKey>* siblings = nullptr;
  // A node without a parent key sits directly below the surface, so its siblings are the top
  // nodes.
  if (n->tree->ParentOf(*n->key, &parent)) siblings = n->tree->ChildrenOf(parent);
  else siblings = &n->tree->Top();
  if (siblings == nullptr) return -1;
  auto it = std::find(siblings->begin(), siblings->end(), *n->key);
  return it == siblings->end() ? -1 : static_cast<gint>(it - siblings->begin());
}

static AtkStateSet* kit_node_accessible_ref_state_set(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  const kit::AccessibleFacts* node = NodeOf(obj);
  if (node == nullptr) {
    // A defunct object reports this state alone.
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  const kit::AccessibleStates& s = node->states;
  // ATK has two states for this one flag; NotifyStates reports changes of both in the same way.
  if (s.enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (s.visible) atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  if (s.showing) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (s.focusable) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (s.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (s.checkable) atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
  if (s.checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  if (s.selectable) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  if (s.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  if (s.editable) atk_state_set_add_state(set, ATK_STATE_EDITABLE);
  if (s.expandable) atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
  if (s.expanded) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
  // Single line is stated for entries only; other nodes without the multi-line flag get neither
  // state.
  if (s.multi_line) atk_state_set_add_state(set, ATK_STATE_MULTI_LINE);
  else if (node->role == kit::AccessibleRole::Entry)
    atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
  return set;
}

static void kit_node_accessible_class_init(KitNodeAccessibleClass* klass) {
  GObjectClass* gobject = G_OBJECT_CLASS(klass);
  // Only what depends on the live tree is overridden. Name, description, role and parent are
  // stored in the AtkObject by Create and Update.
  gobject->finalize = kit_node_accessible_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = kit_node_accessible_get_n_children;
  atk->ref_child = kit_node_accessible_ref_child;
  atk->get_index_in_parent = kit_node_accessible_get_index_in_parent;
  atk->ref_state_set = kit_node_accessible_ref_state_set;
}

// AtkComponent: the node's rectangle on screen, in the window or in its parent.
static void kit_node_accessible_get_extents(AtkComponent* component, gint* x, gint* y, gint* width,
                                            gint* height, AtkCoordType coords) {
  *x = *y = *width = *height = 0;
  KitNodeAccessible* n = AsNode(component);
  const kit::AccessibleFacts* node = NodeOf(component);
  // The outputs were zeroed above, so a defunct object reports an empty rectangle. Past this point
  // n and its tree are known to be set.
  if (node == nullptr) return;
  const double zoom = n->tree->Zoom();
  // Rounds to the nearest pixel: at zoom 1.25 a width of 101 gives 126.25 and so 126.
  auto out = [zoom](int v) { return static_cast<int>(std::lround(v * zoom)); };
  kit::Rect r = node->rect;
  *width = out(r.Width());
  *height = out(r.Height());
  GtkWidget* surface = n->tree->Surface();
  GdkWindow* gw = surface != nullptr ? gtk_widget_get_window(surface) : nullptr;
  int ox = 0, oy = 0;
  if (coords == ATK_XY_SCREEN) {
    // Node rectangles are relative to the surface, so its own origin on screen is added. Without a
    // GDK window yet, the offset stays 0.
    if (gw != nullptr) gdk_window_get_origin(gw, &ox, &oy);
  } else if (coords == ATK_XY_WINDOW) {
    GtkWidget* top = gtk_widget_get_toplevel(surface);
    if (top != nullptr && top != surface)
      gtk_widget_translate_coordinates(surface, top, 0, 0, &ox, &oy);
  } else {
    kit::AccessibleKey parent;
    // For parent coordinates the parent's scaled corner is subtracted. At zoom 1.25, a node at 50
    // in a parent at 40 gives 63 - 50 = 13. A top node keeps its surface position, as the surface
    // is its parent.
    if (n->tree->ParentOf(*n->key, &parent)) {
      if (const kit::AccessibleFacts* p = n->tree->NodeFor(parent)) {
        ox = -out(p->rect.left);
        oy = -out(p->rect.top);
      }
    }
  }
  *x = out(r.left) + ox;
  *y = out(r.top) + oy;
}

static gboolean kit_node_accessible_grab_focus(AtkComponent* component) {
  (void)component;
  // Focus requests through this interface are declined.
  return FALSE;
}

static void kit_node_accessible_component_init(AtkComponentIface* iface) {
  iface->get_extents = kit_node_accessible_get_extents;
  iface->grab_focus = kit_node_accessible_grab_focus;
}

// AtkAction: "press", "toggle", "click".
static gint kit_node_accessible_get_n_actions(AtkAction* action) {
  const kit::AccessibleFacts* node = NodeOf(action);
  return node == nullptr ? 0 : static_cast<gint>(node->actions.size());
}

static const gchar* kit_node_accessible_action_name(AtkAction* action, gint i) {
  const kit::AccessibleFacts* node = NodeOf(action);
  if (node == nullptr || i < 0 || static_cast<size_t>(i) >= node->actions.size()) return nullptr;
  // The string stays owned by the stored facts; the caller must not free it, and a later refresh
  // may replace it.
  return node->actions[static_cast<size_t>(i)].c_str();
}

static gboolean kit_node_accessible_do_action(AtkAction* action, gint i) {
  KitNodeAccessible* n = AsNode(action);
  if (n == nullptr || n->tree == nullptr) return FALSE;
  // TRUE means that the action was queued, not that it has run or succeeded.
  return n->tree->QueueAction(*n->key, i) ? TRUE : FALSE;
}

static void kit_node_accessible_action_init(AtkActionIface* iface) {
  iface->get_n_actions = kit_node_accessible_get_n_actions;
  iface->get_name = kit_node_accessible_action_name;
  // The same untranslated names serve as localized names.
  iface->get_localized_name = kit_node_accessible_action_name;
  iface->do_action = kit_node_accessible_do_action;
}

// AtkValue (progress bars).
static void kit_value_accessible_init(KitValueAccessible*) {}
static void kit_value_accessible_class_init(KitValueAccessibleClass*) {}

static void SetDouble(GValue* v, double d) {
  // g_value_init requires zeroed memory, and the caller's GValue may not be initialized.
  memset(v, 0, sizeof *v);
  g_value_init(v, G_TYPE_DOUBLE);
  g_value_set_double(v, d);
}

static void kit_value_accessible_get_current_value(AtkValue* value, GValue* out) {
  // A defunct object reads as 0, as it does for the two limits below.
  const kit::AccessibleFacts* node = NodeOf(value);
  SetDouble(out, node != nullptr ? node->value : 0);
}
static void kit_value_accessible_get_maximum_value(AtkValue* value, GValue* out) {
  const kit::AccessibleFacts* node = NodeOf(value);
  SetDouble(out, node != nullptr ? node->maximum : 0);
}
static void kit_value_accessible_get_minimum_value(AtkValue* value, GValue* out) {
  const kit::AccessibleFacts* node = NodeOf(value);
  SetDouble(out, node != nullptr ? node->minimum : 0);
}
static void kit_value_accessible_get_value_and_text(AtkValue* value, gdouble* current,
                                                    gchar** text) {
  const kit::AccessibleFacts* node = NodeOf(value);
  *current = node != nullptr ? node->value : 0;
  // No text form of the value is offered; clients get the number alone.
  if (text != nullptr) *text = nullptr;
}
static AtkRange* kit_value_accessible_get_range(AtkValue* value) {
  const kit::AccessibleFacts* node = NodeOf(value);
  if (node == nullptr) return nullptr;
  // The caller owns the new range; its description is left out.
  return atk_range_new(node->minimum, node->maximum, nullptr);
}

static void kit_value_accessible_value_init(AtkValueIface* iface) {
  iface->get_current_value = kit_value_accessible_get_current_value;
  iface->get_maximum_value = kit_value_accessible_get_maximum_value;
  iface->get_minimum_value = kit_value_accessible_get_minimum_value;
  iface->get_value_and_text = kit_value_accessible_get_value_and_text;
  iface->get_range = kit_value_accessible_get_range;
}

// AtkText (read only): the node's text by character offsets.
static void kit_text_accessible_init(KitTextAccessible*) {}
static void kit_text_accessible_class_init(KitTextAccessibleClass*) {}

// The text is borrowed from the stored facts, so it must be used before the next refresh can
// replace it.
static const std::string* TextOf(gpointer p) {
  const kit::AccessibleFacts* node = NodeOf(p);
  return node == nullptr ? nullptr : &node->text;
}

static gchar* kit_text_accessible_get_text(AtkText* text, gint start, gint end) {
  const std::string* s = TextOf(text);
  if (s == nullptr) return g_strdup("");
  // ATK offsets count characters, while the string is UTF-8 bytes. In "naïve" the range 2 to 3 is
  // "ï", though it takes two bytes. A negative or too large end means the end of the text, here 5.
  glong count = g_utf8_strlen(s->c_str(), static_cast<gssize>(s->size()));
  if (end < 0 || end > count) end = static_cast<gint>(count);
  if (start < 0) start = 0;
  // An empty or reversed range still returns an allocated string, because the caller frees
  // whatever it gets.
  if (start >= end) return g_strdup("");
  return g_utf8_substring(s->c_str(), start, end);
}

static gint kit_text_accessible_get_character_count(AtkText* text) {
  const std::string* s = TextOf(text);
  return s == nullptr ? 0 : static_cast<gint>(g_utf8_strlen(s->c_str(), -1));
}

static gunichar kit_text_accessible_get_character_at_offset(AtkText* text, gint offset) {
  const std::string* s = TextOf(text);
  // The offset must lie below the character count, or the pointer lookup would walk past the end
  // of the string; the position after the last character gives 0.
  if (s == nullptr || offset < 0 || offset >= g_utf8_strlen(s->c_str(), -1)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(s->c_str(), offset));
}

// These texts are exposed without a caret, which -1 tells the client.
static gint kit_text_accessible_get_caret_offset(AtkText*) { return -1; }

static void kit_text_accessible_text_init(AtkTextIface* iface) {
  iface->get_text = kit_text_accessible_get_text;
  iface->get_character_count = kit_text_accessible_get_character_count;
  iface->get_character_at_offset = kit_text_accessible_get_character_at_offset;
  iface->get_caret_offset = kit_text_accessible_get_caret_offset;
}

// ---- the surface and its accessible object

G_DEFINE_TYPE(KitSurfaceAccessible, kit_surface_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE(KitSurface, kit_surface, GTK_TYPE_DRAWING_AREA)

}  // extern "C"

namespace {

// Finds the tree that CreateAccessibleSurface attached under this data name; null for a widget
// that has none.
kit::AtkTree* TreeOf(GtkWidget* surface) {
  if (surface == nullptr) return nullptr;
  return static_cast<kit::AtkTree*>(g_object_get_data(G_OBJECT(surface), "kit-atk-tree"));
}

kit::AtkTree* TreeOfAccessible(AtkObject* obj) {
  // GTK clears this link when the widget is destroyed while a client still holds the accessible;
  // the surface then reports no children.
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
  return TreeOf(w);
}

}  // namespace

extern "C" {

static gint kit_surface_accessible_get_n_children(AtkObject* obj) {
  kit::AtkTree* t = TreeOfAccessible(obj);
  // Usually the first question an assistive technology asks, and the one that makes the tree
  // active through Top.
  return t == nullptr ? 0 : static_cast<gint>(t->Top().size());
}

static AtkObject* kit_surface_accessible_ref_child(AtkObject* obj, gint i) {
  kit::AtkTree* t = TreeOfAccessible(obj);
  if (t == nullptr) return nullptr;
  const auto& top = t->Top();
  if (i < 0 || static_cast<size_t>(i) >= top.size()) return nullptr;
  AtkObject* child = t->ObjectFor(top[static_cast<size_t>(i)]);
  return child != nullptr ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}

static void kit_surface_accessible_initialize(AtkObject* obj, gpointer data) {
  // The parent class sets itself up first, so the panel role assigned afterwards stands.
  ATK_OBJECT_CLASS(kit_surface_accessible_parent_class)->initialize(obj, data);
  obj->role = ATK_ROLE_PANEL;
}

static void kit_surface_accessible_init(KitSurfaceAccessible*) {}

static void kit_surface_accessible_class_init(KitSurfaceAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = kit_surface_accessible_initialize;
  atk->get_n_children = kit_surface_accessible_get_n_children;
  atk->ref_child = kit_surface_accessible_ref_child;
}

static void kit_surface_init(KitSurface*) {}

static void kit_surface_class_init(KitSurfaceClass* klass) {
  // Makes gtk_widget_get_accessible create a KitSurfaceAccessible for this widget class, which is
  // how clients reach the nodes.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), kit_surface_accessible_get_type());
}

}  // extern "C"

namespace kit {
namespace {

AtkRole ToAtk(AccessibleRole r) {
  // A role added to AccessibleRole needs a case here and in AccessibleRoleName, or it is reported
  // as unknown.
  switch (r) {
    case AccessibleRole::Window: return ATK_ROLE_FRAME;
    case AccessibleRole::Dialog: return ATK_ROLE_DIALOG;
    case AccessibleRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case AccessibleRole::CheckBox: return ATK_ROLE_CHECK_BOX;
    case AccessibleRole::ComboBox: return ATK_ROLE_COMBO_BOX;
    case AccessibleRole::MenuItem: return ATK_ROLE_MENU_ITEM;
    case AccessibleRole::Entry: return ATK_ROLE_ENTRY;
    case AccessibleRole::Label: return ATK_ROLE_LABEL;
    case AccessibleRole::Link: return ATK_ROLE_LINK;
    case AccessibleRole::Text: return ATK_ROLE_TEXT;
    case AccessibleRole::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::PageTabList: return ATK_ROLE_PAGE_TAB_LIST;
    case AccessibleRole::PageTab: return ATK_ROLE_PAGE_TAB;
    case AccessibleRole::Image: return ATK_ROLE_IMAGE;
    case AccessibleRole::List: return ATK_ROLE_LIST;
    case AccessibleRole::ListItem: return ATK_ROLE_LIST_ITEM;
  }
  return ATK_ROLE_UNKNOWN;
}

// Decides in Create whether an object gets the AtkText interface, and in Update whether a text
// change is signalled; both must agree, as the signal belongs to that interface.
bool HasText(const AccessibleFacts& n) {
  return n.role == AccessibleRole::Label || n.role == AccessibleRole::Text ||
         n.role == AccessibleRole::Entry;
}

void NotifyStates(AtkObject* o, const AccessibleStates& was, const AccessibleStates& now) {
  // Signals only the flags that differ, with the new value.
  auto one = [o](AtkStateType t, bool a, bool b) {
    if (a != b) atk_object_notify_state_change(o, t, b);
  };
  one(ATK_STATE_ENABLED, was.enabled, now.enabled);
  one(ATK_STATE_SENSITIVE, was.enabled, now.enabled);
  one(ATK_STATE_SHOWING, was.showing, now.showing);
  one(ATK_STATE_CHECKED, was.checked, now.checked);
  one(ATK_STATE_SELECTED, was.selected, now.selected);
  one(ATK_STATE_EDITABLE, was.editable, now.editable);
  one(ATK_STATE_FOCUSED, was.focused, now.focused);
  one(ATK_STATE_EXPANDED, was.expanded, now.expanded);
}

}  // namespace

AtkObject* AtkTree::Create(const AccessibleNode& n, AtkObject* parent) {
  // The type fixes an object's interfaces for life: a value goes first, then text, then the plain
  // node. A node whose role changes therefore gets a new object in Update.
  GType type = n.has_value  ? kit_value_accessible_get_type()
               : HasText(n) ? kit_text_accessible_get_type()
                            : kit_node_accessible_get_type();
  auto* o = static_cast<AtkObject*>(g_object_new(type, nullptr));
  auto* node = reinterpret_cast<KitNodeAccessible*>(o);
  node->tree = this;
  // The object owns this copy of the key, because n belongs to a description that is discarded
  // after the refresh.
  node->key = new AccessibleKey(n.key);
  atk_object_initialize(o, nullptr);
  atk_object_set_role(o, ToAtk(n.role));
  atk_object_set_name(o, n.name.c_str());
  atk_object_set_description(o, n.description.c_str());
  atk_object_set_parent(o, parent);
  return o;
}

// Works as mark and sweep: unmark the entries, let Update mark or create those in the new
// description, announce the top list, then drop the unmarked ones. Objects of controls that stay
// are kept, so clients' references to them remain valid.
void AtkTree::Refresh() {
  if (window_ == nullptr) return;
  AccessibleOptions options;
  options.skip_edits = true;  // native entries speak for themselves
  options.window_enabled = window_->IsWindowEnabled();
  std::vector<AccessibleNode> now = DescribeContent(window_->GetPaintManager(), options);
  NameNativeEntries();
  for (auto& [k, e] : objects_) e.seen = false;
  AtkObject* root = gtk_widget_get_accessible(surface_);
  // Runs before the top list is compared, so that new nodes already have objects when their
  // addition is announced.
  for (const AccessibleNode& n : now) Update(n, root, nullptr);
  // Nodes gone: their parents announce it, then they become defunct.
  std::vector<AccessibleKey> gone;
  for (auto& [k, e] : objects_)
    if (!e.seen) gone.push_back(k);
  // Comes before the loop that erases entries, so a removal signal can still carry the object that
  // is leaving.
  UpdateChildren(root, top_, now);
  for (const AccessibleKey& k : gone) {
    auto it = objects_.find(k);
    AtkObject* o = it->second.object;
    objects_.erase(it);
    // Cleared before the notification, so a listener that asks for the states at once already gets
    // defunct. The tree's reference is released last, and a client may keep the object beyond
    // that.
    reinterpret_cast<KitNodeAccessible*>(o)->tree = nullptr;
    atk_object_notify_state_change(o, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(o);
  }
}

void AtkTree::Update(const AccessibleNode& n, AtkObject* parent, const AccessibleKey* parent_key) {
  auto it = objects_.find(n.key);
  if (it != objects_.end() && it->second.node.role != n.role) {
    // A control changed its kind: its old object goes, a new one takes its place.
    AtkObject* o = it->second.object;
    objects_.erase(it);
    reinterpret_cast<KitNodeAccessible*>(o)->tree = nullptr;
    atk_object_notify_state_change(o, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(o);
    it = objects_.end();
  }
  // A new object sends no change signals of its own; the parent's list announces it as added.
  bool fresh = it == objects_.end();
  if (fresh) {
    Entry e;
    e.object = Create(n, parent);
    e.node = n;  // its own facts; the children have entries of their own
    it = objects_.emplace(n.key, std::move(e)).first;
  }
  Entry& e = it->second;
  e.seen = true;
  // Set on each refresh, as a control can move to another parent or up to the surface.
  e.has_parent = parent_key != nullptr;
  if (parent_key != nullptr) e.parent = *parent_key;
  AtkObject* o = e.object;
  if (!fresh) {
    // The old facts are kept for comparison and the new ones stored before any signal goes out,
    // because listeners read the current state back through NodeFor.
    AccessibleFacts was = e.node;
    e.node = n;  // its own facts; the children have entries of their own
    if (was.name != n.name) atk_object_set_name(o, n.name.c_str());
    if (was.description != n.description) atk_object_set_description(o, n.description.c_str());
    if (was.text != n.text && HasText(n)) g_signal_emit_by_name(o, "visible-data-changed");
    if (n.has_value && was.value != n.value) {
      // A change of value is reported twice, as a property notification and as the AtkValue
      // signal, since clients may listen to either.
      g_object_notify(G_OBJECT(o), "accessible-value");
      g_signal_emit_by_name(o, "value-changed", n.value, nullptr);
    }
    NotifyStates(o, was.states, n.states);
  }
  // Children first, for the same reason as at the top: their objects must exist before this node
  // announces them.
  for (const AccessibleNode& c : n.children) Update(c, o, &n.key);
  UpdateChildren(o, e.children, n.children);
}

// Compares the stored key list with the new one, replaces it and signals the difference; old_keys
// is both input and result.
void AtkTree::UpdateChildren(AtkObject* owner, std::vector<AccessibleKey>& old_keys,
                             const std::vector<AccessibleNode>& now) {
  std::vector<AccessibleKey> new_keys;
  for (const AccessibleNode& c : now) new_keys.push_back(c.key);
  if (new_keys == old_keys) return;
  std::vector<AccessibleKey> was = old_keys;
  // Stored before the signals, so a listener that counts or fetches children sees the new list.
  old_keys = new_keys;
  // Removals go from the back, so earlier indexes stay true as the client's list shrinks. From a,
  // b, c, d to a, d, e: c leaves at 2, b at 1, then e is added at 2.
  for (size_t i = was.size(); i-- > 0;) {
    if (std::find(new_keys.begin(), new_keys.end(), was[i]) != new_keys.end()) continue;
    auto it = objects_.find(was[i]);
    AtkObject* child = it != objects_.end() ? it->second.object : nullptr;
    g_signal_emit_by_name(owner, "children-changed::remove", static_cast<guint>(i), child);
  }
  for (size_t i = 0; i < new_keys.size(); ++i) {
    if (std::find(was.begin(), was.end(), new_keys[i]) != was.end()) continue;
    g_signal_emit_by_name(owner, "children-changed::add", static_cast<guint>(i),
                          ObjectFor(new_keys[i]));
  }
}

void AtkTree::NameNativeEntries() {
  GtkWidget* parent = gtk_widget_get_parent(surface_);
  if (parent == nullptr || !GTK_IS_CONTAINER(parent)) return;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(parent));
  for (GList* l = kids; l != nullptr; l = l->next) {
    // Siblings without this mark are not native edits and are skipped.
    auto* edit = static_cast<Edit*>(g_object_get_data(G_OBJECT(l->data), "kit-edit"));
    if (edit == nullptr) continue;
    std::string name = AccessibleName(edit);
    AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(l->data));
    const char* was = atk_object_get_name(a);
    // Set only when it differs, so an unchanged name does not raise a notification on each
    // refresh.
    if (was == nullptr || name != was) atk_object_set_name(a, name.c_str());
  }
  // The list belongs to this function, the widgets in it do not.
  g_list_free(kids);
}

void AtkTree::DropAll() {
  for (auto& [k, e] : objects_) {
    // Clients may still hold these objects, so they are cut off from the tree before its reference
    // is released. No defunct signal is sent on this path, but a state query answers defunct.
    reinterpret_cast<KitNodeAccessible*>(e.object)->tree = nullptr;
    g_object_unref(e.object);
  }
  objects_.clear();
}

// The widget owns the tree: its data callback deletes the tree with the widget's data. The new
// widget has a floating reference, which the container it is added to takes over.
GtkWidget* CreateAccessibleSurface(WindowImplBase* window) {
  GtkWidget* surface = GTK_WIDGET(g_object_new(kit_surface_get_type(), nullptr));
  auto* tree = new AtkTree(window, surface);
  g_object_set_data_full(G_OBJECT(surface), "kit-atk-tree", tree,
                         [](gpointer p) { delete static_cast<AtkTree*>(p); });
  return surface;
}

// Cheap enough to call on each repaint: it does nothing until the tree is active or while a
// refresh is already pending.
void AccessibleSurfaceChanged(GtkWidget* surface) {
  if (AtkTree* t = TreeOf(surface)) t->Changed();
}

// May be called more than once; a later call finds the sources removed and the lists empty.
void AccessibleSurfaceDetach(GtkWidget* surface) {
  if (AtkTree* t = TreeOf(surface)) t->Detach();
}

void SetAccessibleDialog(GtkWidget* window) {
  if (window == nullptr) return;
  // Replaces the role of the window's own accessible, which is outside the node tree and untouched
  // by a refresh.
  atk_object_set_role(gtk_widget_get_accessible(window), ATK_ROLE_DIALOG);
}

}  // namespace kit
